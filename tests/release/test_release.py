"""Packs the release archive as a Windows user receives it and reads it back.

Usage: test_release.py   (run from the repository root, after the modules
are built into dist/)

The archive must open well on Windows (CR LF text files, an example panel
configuration that cannot overwrite a real one, the build record) and be
the same bytes for the same commit whether git is installed or not and
whether the tree is a git checkout or an export.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULES = ["Velt_Airspeed.gau", "Bremil.tit-4.gau", "QX.rev.light.gau", "QX.gen.light.gau"]
TEXT_FILES = ["BUILD.txt", "INSTALL.txt", "panel-example.cfg"]
# What the packing script needs from the system, git excepted.
TOOLS = ["bash", "dirname", "sed", "tr", "head", "awk", "cat", "cp", "chmod", "touch", "rm", "mktemp",
         "ls", "zip", "dpkg-query", "wine", "i686-w64-mingw32-g++-posix", "i686-w64-mingw32-ld"]


def version():
    with open(os.path.join(ROOT, "VERSION")) as f:
        return f.read().strip()


def pack(tree, out, path=None):
    env = dict(os.environ)
    if path:
        env["PATH"] = path
    run = subprocess.run(["bash", os.path.join(tree, "tools", "release.sh"), out], capture_output=True,
                         text=True, env=env, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        raise AssertionError(f"release.sh failed with status {run.returncode}: {run.stderr.strip()}")
    with open(os.path.join(out, f"gauges-{version()}.zip"), "rb") as f:
        return f.read()


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.tmp.name, "out")
        os.mkdir(cls.out)
        cls.data = pack(ROOT, cls.out)
        cls.zip = zipfile.ZipFile(os.path.join(cls.out, f"gauges-{version()}.zip"))

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()
        cls.tmp.cleanup()

    def test_holds_the_modules_the_example_and_the_record(self):
        self.assertEqual(sorted(self.zip.namelist()), sorted(MODULES + TEXT_FILES))
        for name in MODULES:
            with open(os.path.join(ROOT, "dist", name), "rb") as f:
                self.assertEqual(self.zip.read(name), f.read(), name)

    def test_text_files_have_windows_line_ends(self):
        for name in TEXT_FILES:
            with self.subTest(name):
                text = self.zip.read(name)
                self.assertGreater(text.count(b"\r\n"), 5)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), "a line ends without CR")
                self.assertEqual(text.count(b"\r"), text.count(b"\r\n"), "a stray CR")
                self.assertTrue(text.endswith(b"\r\n"))

    def test_example_cannot_overwrite_a_panel_configuration(self):
        names = [n.lower() for n in self.zip.namelist()]
        self.assertNotIn("panel.cfg", names)
        example = self.zip.read("panel-example.cfg").decode("ascii")
        self.assertIn("gauge00=Velt_Airspeed!Military Airspeed Gauge", example)
        self.assertIn("copy the gauge lines", example)

    def test_build_record_names_commit_and_tools(self):
        record = self.zip.read("BUILD.txt").decode("ascii")
        self.assertRegex(record, r"Source commit +[0-9a-f]{40}\r\n")
        for label in ("Compiler", "Binutils", "Wine", "Built on"):
            self.assertRegex(record, label + r" +\S")
        self.assertNotIn("not installed", record)

    def test_dates_are_the_release_date(self):
        with open(os.path.join(ROOT, "bench", "release", "RELEASE_DATE")) as f:
            y, m, d = (int(x) for x in f.read().strip().split("-"))
        for info in self.zip.infolist():
            self.assertEqual(info.date_time, (y, m, d, 0, 0, 0), info.filename)

    def test_same_bytes_without_git_and_from_an_export(self):
        # Without the git program: the same tree, a PATH that lacks git.
        bin_dir = os.path.join(self.tmp.name, "bin")
        os.mkdir(bin_dir)
        for tool in TOOLS:
            found = shutil.which(tool)
            self.assertIsNotNone(found, tool)
            os.symlink(found, os.path.join(bin_dir, tool))
        out = os.path.join(self.tmp.name, "nogit")
        os.mkdir(out)
        self.assertTrue(pack(ROOT, out, path=bin_dir) == self.data, "differs without git")

        # An export: no .git folder, the commit written into
        # bench/release/COMMIT as `git archive` does.
        commit = re.search(r"Source commit +([0-9a-f]{40})", self.zip.read("BUILD.txt").decode()).group(1)
        tree = os.path.join(self.tmp.name, "export")
        for part in ("tools", os.path.join("bench", "release")):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(tree, part))
        shutil.copy(os.path.join(ROOT, "VERSION"), tree)
        os.mkdir(os.path.join(tree, "dist"))
        for name in MODULES:
            shutil.copy(os.path.join(ROOT, "dist", name), os.path.join(tree, "dist"))
        with open(os.path.join(tree, "bench", "release", "COMMIT"), "w") as f:
            f.write(commit + "\n")
        out = os.path.join(self.tmp.name, "export-out")
        os.mkdir(out)
        self.assertTrue(pack(tree, out, path=bin_dir) == self.data, "differs from an export")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
