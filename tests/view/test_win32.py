"""The Windows archive for panel builders: tools/pack-win32.sh packs it,
and its gaugebench.exe, unpacked into an empty folder, runs under Wine
with Windows paths (show, check, view) and needs no DLL beside it.

Usage: test_win32.py --airspeed Velt_Airspeed.gau
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_harness import ROOT, WINE_RUN, ViewServer  # noqa: E402

ARGS = {}
# Libraries every Windows has; anything else would have to ship beside the program.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ws2_32.dll",
               "bcrypt.dll", "ntdll.dll", "ole32.dll"}


def windows(path):
    return "Z:" + path.replace("/", "\\")


class Archive(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="gaugebench-pack-")
        subprocess.run([os.path.join(ROOT, "tools", "pack-win32.sh"), cls.out], check=True, capture_output=True,
                       timeout=300)
        archives = [n for n in os.listdir(cls.out) if n.startswith("gaugebench-") and n.endswith("-win32.zip")]
        assert len(archives) == 1, archives
        cls.archive = os.path.join(cls.out, archives[0])
        # Under the build folder, not /tmp: on Linux the worker's sandbox
        # has a /tmp of its own, where a program unpacked in /tmp is not.
        cls.folder = tempfile.mkdtemp(prefix="win32-empty-", dir=os.path.join(ROOT, "build"))
        with zipfile.ZipFile(cls.archive) as z:
            cls.names = sorted(z.namelist())
            z.extractall(cls.folder)
        cls.exe = os.path.join(cls.folder, "gaugebench.exe")
        cls.module = ARGS["airspeed"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_exe(self, *args):
        # From the folder it was unpacked into, as "gaugebench.exe ..." in a command prompt there.
        p = subprocess.run([WINE_RUN, "gaugebench.exe", *args], cwd=self.folder, capture_output=True, text=True,
                           timeout=120)
        return p.returncode, p.stdout, p.stderr

    def test_holds_the_program_and_its_text_only(self):
        self.assertEqual(self.names, ["GAUGEBENCH.txt", "gaugebench.exe"])

    def test_text_has_cr_lf_line_ends_and_says_what_runs_unsandboxed(self):
        with open(os.path.join(self.folder, "GAUGEBENCH.txt"), "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
        self.assertNotIn(b"\r\r", data)
        text = data.decode("ascii")
        for command in ("show", "sweep", "check", "view"):
            self.assertIn("gaugebench " + command, text)
        self.assertIn("NOT a sandbox", " ".join(text.split()))

    def test_needs_no_dll_beside_it(self):
        pe = pefile.PE(self.exe)
        self.assertEqual(pe.FILE_HEADER.Machine, 0x14C)
        imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(imports <= SYSTEM_DLLS, imports - SYSTEM_DLLS)

    def test_show_with_windows_paths(self):
        picture = os.path.join(self.folder, "airspeed.png")
        status, out, err = self.run_exe("show", windows(self.module), "--set", "61=250", "--out", windows(picture))
        self.assertEqual(status, 0, out + err)
        self.assertIn("Military Airspeed Gauge", out)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        os.remove(picture)

    def test_check_with_windows_paths(self):
        status, out, err = self.run_exe("check", windows(self.module))
        self.assertEqual(status, 0, out + err)
        self.assertIn("no problems found", out)

    def test_view_with_windows_paths(self):
        server = ViewServer("gaugebench.exe", windows(self.module), cwd=self.folder)
        try:
            status, page = server.get("/")
            self.assertEqual(status, 200)
            self.assertIn(b"gaugebench view", page)
            self.assertEqual(server.interrupt(), 0)
        finally:
            server.stop()


def main():
    argv = [sys.argv[0]]
    args = iter(sys.argv[1:])
    for a in args:
        if a == "--airspeed":
            ARGS["airspeed"] = os.path.abspath(next(args))
        else:
            argv.append(a)
    if "airspeed" not in ARGS:
        sys.exit("test_win32.py: --airspeed is needed")
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
