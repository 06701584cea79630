"""gaugebench check as a user runs it: the Windows program under Wine on
files from anywhere. Its exit status is 0, 1 or 2 and nothing else, its
JSON is exactly one document, what it quotes from a module is escaped, and
it runs none of the module's code.

Usage: test_check_cli.py --bench GAUGEBENCH.exe --module NAME=PATH.gau ...
"""

import json
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from module_copies import export_va, gauge_va, offset_of, patched_copy, run_bench, word  # noqa: E402

BENCH = None
MODULES = {}

# What a crash looks like on the two streams, from Wine, the C++ runtime
# or the C runtime.
CRASH_TEXT = ("Unhandled", "page fault", "wine: ", "err:", "Backtrace", "terminate called",
              "Assertion", "abnormal program termination", "bad_alloc")


def run(*args, timeout=60):
    """Runs gaugebench; returns (exit status, stdout, stderr) as bytes decoded leniently."""
    return run_bench(BENCH, *args, timeout=timeout)


class Verdicts(unittest.TestCase):
    """Each kind of file gets its exit status and its words."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="gaugebench-check-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def file(self, name, content):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_files_that_are_no_gauge_module_give_status_2_and_one_line(self):
        gen = MODULES["gen_light"]

        def machine_x64(pe, data):
            struct.pack_into("<H", data, pe.DOS_HEADER.e_lfanew + 4, 0x8664)

        def cut_short(pe, data):
            del data[len(data) - 300:]

        def no_linkage(pe, data):
            data[data.index(b"Linkage\0")] = ord("l")

        def a_program(pe, data):
            at = pe.DOS_HEADER.e_lfanew + 22
            struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] & ~0x2000)

        cases = [
            ("text", self.file("notes.gau", b"this is not a gauge module\n"), "is not a gauge module: not a Windows library"),
            ("empty", self.file("empty.gau", b""), "is empty"),
            ("missing", os.path.join(self.folder, "missing.gau"), "no such file"),
            ("folder", self.folder, "is a folder"),
            ("64-bit", patched_copy(gen, self.folder, "x64.gau", machine_x64), "is a 64-bit library"),
            ("cut short", patched_copy(gen, self.folder, "short.gau", cut_short), "is cut short inside its last section .reloc"),
            ("no Linkage", patched_copy(gen, self.folder, "nolinkage.gau", no_linkage), "it exports no Linkage"),
            ("a program", patched_copy(gen, self.folder, "program.gau", a_program), "is a Windows program, not a library"),
        ]
        for what, path, words in cases:
            with self.subTest(file=what):
                status, out, err = run("check", path)
                self.assertEqual(status, 2, out + err)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertIn(path, lines[0])
                self.assertIn(words, lines[0])
                status, out, err = run("check", path, "--json")
                self.assertEqual(status, 2)
                doc = json.loads(out)
                self.assertEqual(doc["module"], path)
                self.assertIn(words, doc["error"])

    def test_a_bad_command_line_gives_status_2(self):
        for args in (["check"], ["check", "a.gau", "b.gau"], ["check", "--frames", "3", MODULES["gen_light"]]):
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("gaugebench: "), err)

    def test_any_name_is_checked_as_itself(self):
        # No extension, and the name of a system library: the file itself is read.
        for name in ("QXgenlight", "kernel32.dll", "msvcrt.dll"):
            with self.subTest(name=name):
                path = os.path.join(self.folder, name)
                shutil.copy(MODULES["gen_light"], path)
                status, out, _ = run("check", path, "--json")
                self.assertEqual(status, 0)
                self.assertEqual(json.loads(out)["gauge"], "QX.Gen.Light")

    def test_problems_give_status_1_and_the_summary_counts_them(self):
        def read_only_data(pe, data):
            # ImportTable and the records in a section without the write flag.
            for s in pe.sections:
                if s.Name.rstrip(b"\0") == b".data":
                    struct.pack_into("<I", data, s.get_file_offset() + 36, s.Characteristics & ~0x80000000)

        path = patched_copy(MODULES["gen_light"], self.folder, "readonly.gau", read_only_data)
        status, out, err = run("check", path)
        self.assertEqual(status, 1, err)
        lines = out.splitlines()
        self.assertIn("ImportTable, entry 1 pointer: lies in the read-only section .data, but the simulator writes its "
                      "service table's address there", lines)
        self.assertEqual(lines[-1], "%s: %d problems found" % (path, len(lines) - 1))
        status, out, _ = run("check", path, "--json")
        doc = json.loads(out)
        self.assertEqual(status, 1)
        self.assertFalse(doc["clean"])
        self.assertEqual([p["line"] for p in doc["problems"]], lines[:-1])


class ModuleText(unittest.TestCase):
    """What the module holds reaches the terminal only as escapes."""

    def test_gauge_name_with_terminal_escapes(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-check-")
        try:
            def escapes(pe, data):
                name = word(pe, data, gauge_va(pe, data) + 4)
                at = offset_of(pe, name)
                data[at:at + 12] = b"\x1b[2J\x1b]0;x\x07\x9b1"

            path = patched_copy(MODULES["gen_light"], folder, "escapes.gau", escapes)
            status, out, err = run("check", path)
            self.assertEqual(status, 1)
            self.assertNotIn("\x1b", out + err)
            self.assertNotIn("\x07", out + err)
            self.assertIn('GaugeHeader, name: "\\x1B[2J\\x1B]0;x\\x07\\x9B1" holds the control character 0x1B at '
                          "position 1; a gauge name is printable text", out)
            status, out, _ = run("check", path, "--json")
            self.assertTrue(out.isascii())
            self.assertEqual(json.loads(out)["gauge"], "\x1b[2J\x1b]0;x\x07\x9b1")
        finally:
            shutil.rmtree(folder)


class RunsNoCode(unittest.TestCase):
    """Code that would hang or trap if it ran: the entry routine loops
    forever, init, deinit and every gauge routine trap. Check still gives
    its verdict on the records, at once."""

    def test_trapped_modules_are_checked_clean(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-check-")
        try:
            for name, module in sorted(MODULES.items()):
                def trap(pe, data):
                    entry = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint)
                    data[entry:entry + 2] = b"\xeb\xfe"  # jmp $
                    linkage = export_va(pe, "Linkage")
                    for routine in (word(pe, data, linkage + 4), word(pe, data, linkage + 8)):
                        at = offset_of(pe, routine)
                        data[at:at + 2] = b"\x0f\x0b"  # ud2
                    header = gauge_va(pe, data)
                    for k in range(7):
                        at = offset_of(pe, word(pe, data, header + 12 + 4 * k))
                        data[at:at + 2] = b"\xeb\xfe" if k == 1 else b"\xcc\xcc"  # install loops, the rest trap

                path = patched_copy(module, folder, name + ".gau", trap)
                with self.subTest(module=name):
                    status, out, err = run("check", path, timeout=30)
                    self.assertEqual(status, 0, out + err)
                    self.assertIn("no problems found", out)
                    self.assertEqual(err, "")
        finally:
            shutil.rmtree(folder)


class FuzzSample(unittest.TestCase):
    """A sample of damaged copies through the real command line (the
    in-process fuzz test covers thousands more): status 0, 1 or 2, no
    crash text, and exactly one JSON document."""

    CASES_PER_MODULE = 12

    def test_damaged_copies(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-check-")
        try:
            rng = random.Random(20261220)
            for name, module in sorted(MODULES.items()):
                with open(module, "rb") as f:
                    original = f.read()
                for n in range(self.CASES_PER_MODULE):
                    data = bytearray(original)
                    kind = n % 4
                    if kind == 0:
                        del data[rng.randrange(len(data)):]
                    else:
                        for _ in range(rng.randrange(1, 9)):
                            at = rng.randrange(0, len(data) - 4) if kind != 1 else rng.randrange(0, 0x400)
                            struct.pack_into("<I", data, at, rng.choice(
                                [0, 0xFFFFFFFF, 0x80000000, rng.getrandbits(32), struct.unpack_from("<I", data, at)[0] ^ 1]))
                    path = os.path.join(folder, "%s-%d.gau" % (name, n))
                    with open(path, "wb") as f:
                        f.write(data)
                    with self.subTest(module=name, case=n):
                        status, out, err = run("check", path, "--json")
                        self.assertIn(status, (0, 1, 2), out + err)
                        for text in CRASH_TEXT:
                            self.assertNotIn(text, out + err)
                        doc = json.loads(out)  # exactly one document: trailing text fails here
                        self.assertEqual(doc["module"], path)
                        self.assertEqual("error" in doc, status == 2)
                        text_status, text_out, text_err = run("check", path)
                        self.assertEqual(text_status, status)
                        for text in CRASH_TEXT:
                            self.assertNotIn(text, text_out + text_err)
                        if status == 2:
                            self.assertEqual(text_out, "")
                        else:
                            self.assertRegex(text_out.splitlines()[-1], r": (no problems found|\d+ problems? found)")
        finally:
            shutil.rmtree(folder)


def main():
    global BENCH
    argv = [sys.argv[0]]
    args = iter(sys.argv[1:])
    for a in args:
        if a == "--bench":
            BENCH = next(args)
        elif a == "--module":
            name, path = next(args).split("=", 1)
            MODULES[name] = path
        else:
            argv.append(a)
    if not BENCH or "gen_light" not in MODULES:
        sys.exit("usage: test_check_cli.py --bench GAUGEBENCH.exe --module gen_light=PATH --module NAME=PATH ...")
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
