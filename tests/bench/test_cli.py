"""gaugebench as a user runs it: the Windows program under Wine, with Unix
paths, reading the real modules; exit status, output lines and JSON.

Usage: test_cli.py --bench GAUGEBENCH.exe --module NAME=PATH.gau ... [--hostile PATH.gau]
"""

import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from module_copies import drop_relocation, export_va, gauge_va, offset_of, patched_copy, run_bench  # noqa: E402

BENCH = None
MODULES = {}
HOSTILE = None  # a module that imports a system library (kernel32)


def run(*args):
    """Runs gaugebench; returns (exit status, stdout, stderr)."""
    return run_bench(BENCH, *args)


def run_json(*args):
    status, out, err = run(*args, "--json")
    return status, json.loads(out), err


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class BadFiles(unittest.TestCase):
    """Each command gives one clear line on stderr and exit status 2."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="gaugebench-")
        text = os.path.join(cls.folder, "notes.gau")
        with open(text, "w") as f:
            f.write("this is not a gauge module\n")

        def no_gauge(pe, data):
            offset = offset_of(pe, export_va(pe, "Linkage") + 24)
            struct.pack_into("<I", data, offset, 0)
            drop_relocation(pe, data, pe.get_rva_from_offset(offset))

        cls.cases = [
            ("not a module", text, "is not a gauge module"),
            ("missing", os.path.join(cls.folder, "missing.gau"), "no such file"),
            ("no gauge", patched_copy(MODULES["rev_light"], cls.folder, "nogauge.gau", no_gauge),
             "the module's Linkage lists no gauge"),
        ]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_each_command_reports_one_line_and_fails(self):
        commands = [["check"], ["show"], ["sweep", "--var", "1=0:1:1"]]
        for what, path, message in self.cases:
            for command in commands:
                with self.subTest(file=what, command=command[0]):
                    status, out, err = run(command[0], path, *command[1:])
                    self.assertEqual(status, 2)
                    self.assertEqual(out, "")
                    lines = err.splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertIn(path, lines[0])
                    self.assertIn(message, lines[0])

    def test_json_carries_the_error(self):
        status, doc, _ = run_json("check", self.cases[0][1])
        self.assertEqual(status, 2)
        self.assertIn("is not a gauge module", doc["error"])


class Check(unittest.TestCase):
    def test_our_modules_are_clean(self):
        for name, path in MODULES.items():
            with self.subTest(module=name):
                status, out, _ = run("check", path)
                self.assertEqual(status, 0, out)
                self.assertIn("no problems found", out)

    def test_a_problem_is_one_line_and_exit_status_1(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-")
        try:
            def version_611(pe, data):
                struct.pack_into("<I", data, offset_of(pe, gauge_va(pe, data)), 611)

            path = patched_copy(MODULES["gen_light"], folder, "v611.gau", version_611)
            status, out, _ = run("check", path)
            self.assertEqual(status, 1)
            self.assertEqual(out.splitlines()[0], "GaugeHeader, version: is 611, expected 610")
            status, doc, _ = run_json("check", path)
            self.assertEqual(status, 1)
            self.assertFalse(doc["clean"])
            self.assertEqual([(p["record"], p["field"]) for p in doc["problems"]], [("GaugeHeader", "version")])
        finally:
            shutil.rmtree(folder)


class AirspeedKnobs(unittest.TestCase):
    """Clicks through show reach the knobs' callbacks and events."""

    def setUp(self):
        if "airspeed" not in MODULES:
            self.skipTest("no airspeed module")

    RIGHT_KNOB_DOWN, RIGHT_KNOB_UP = "150,159", "166,159"
    LEFT_KNOB_LEFT, LEFT_KNOB_RIGHT = "16,159", "32,159"

    def show(self, *clicks):
        args = []
        for c in clicks:
            args += ["--click", c]
        status, doc, err = run_json("show", MODULES["airspeed"], *args)
        self.assertEqual(status, 0, err)
        self.assertEqual(doc["violations"], [])
        return doc

    @staticmethod
    def speed_bug(doc):
        (marker,) = [e for e in doc["elements"] if e.get("bitmap") == 16384]
        return marker["value"]

    def test_right_knob_steps_the_speed_bug_by_its_callbacks(self):
        doc = self.show(self.RIGHT_KNOB_UP, self.RIGHT_KNOB_UP, self.RIGHT_KNOB_DOWN, self.RIGHT_KNOB_UP)
        clicks = doc["clicks"]
        self.assertEqual([c["list_index"] for c in clicks], [7, 7, 6, 7])
        self.assertEqual([c["cursor"] for c in clicks], [1, 1, 2, 1])
        for c in clicks:
            self.assertEqual((c["help_id"], c["called"], c["result"], c["event"]), (42048, True, 0, 0))
        self.assertNotEqual(clicks[0]["callback"], clicks[2]["callback"])
        self.assertEqual(doc["events"], [])
        # 60 from the first frame on, then +5 +5 -5 +5.
        self.assertEqual(doc["frames"], 5)
        self.assertEqual(self.speed_bug(doc), 70.0)

    def test_left_knob_sends_its_two_events(self):
        doc = self.show(self.LEFT_KNOB_LEFT, self.LEFT_KNOB_RIGHT, self.LEFT_KNOB_LEFT)
        clicks = doc["clicks"]
        self.assertEqual([(c["list_index"], c["cursor"], c["event"], c["called"]) for c in clicks],
                         [(2, 2, 65897, False), (3, 1, 65896, False), (2, 2, 65897, False)])
        self.assertEqual({c["help_id"] for c in clicks}, {42048})
        self.assertEqual(doc["events"], [65897, 65896, 65897])
        self.assertEqual(self.speed_bug(doc), 60.0)

    def test_outside_the_knobs_only_the_help_id(self):
        doc = self.show("90,30")
        (c,) = doc["clicks"]
        self.assertEqual((c["list_index"], c["cursor"], c["help_id"], c["called"], c["event"]),
                         (None, -1, 41993, False, 0))

    def test_text_output_names_what_each_click_reached(self):
        status, out, _ = run("show", MODULES["airspeed"], "--click", self.RIGHT_KNOB_UP, "--click", self.LEFT_KNOB_LEFT)
        self.assertEqual(status, 0)
        self.assertRegex(out, r"at \(166, 159\): cursor 1, help id 42048; list\[7\]: called callback 0x[0-9A-F]{8}, "
                              r"which returned 0")
        self.assertIn("at (16, 159): cursor 2, help id 42048; list[2]: sent event 65897", out)
        self.assertIn("events sent: 65897", out)


class ShowAndSweep(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="gaugebench-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_show_prints_each_element_and_writes_the_frame(self):
        out_png = os.path.join(self.folder, "gen.png")
        status, doc, _ = run_json("show", MODULES["gen_light"], "--set", "136=1499.5", "--out", out_png, "--scale", "3")
        self.assertEqual(status, 0)
        self.assertEqual(doc["gauge"], "QX.Gen.Light")
        self.assertEqual([(e["kind"], e.get("lit")) for e in doc["elements"]], [("background", None), ("lamp", True)])
        self.assertEqual(png_size(out_png), (192, 192))
        status, out, _ = run("show", MODULES["gen_light"], "--set", "136=1500")
        self.assertRegex(out, r"lamp +bitmap 8192 +dark")

    def test_show_names_the_font_and_the_readout_text(self):
        if "tit" not in MODULES:
            self.skipTest("no temperature module")
        status, out, _ = run("show", MODULES["tit"], "--set", "249=13694.55")
        self.assertEqual(status, 0)
        self.assertRegex(out, r'readout +"750"')
        self.assertRegex(out, r'needle +bitmap 8192 +value 750\.00025 +angle +\d+\.\d\d deg')
        self.assertRegex(out, r'font +("Courier New" is not installed; readouts drawn with \S.*|Courier New) \(')

    def test_sweep_gives_one_frame_per_value_on_one_sheet(self):
        out_png = os.path.join(self.folder, "sheet.png")
        status, doc, _ = run_json("sweep", MODULES["rev_light"], "--var", "128=-2:2:1", "--out", out_png)
        self.assertEqual(status, 0)
        self.assertEqual([f["value"] for f in doc["frames"]], [-2, -1, 0, 1, 2])
        self.assertEqual([f["elements"][1]["lit"] for f in doc["frames"]], [True, True, False, False, False])
        # Three columns and two rows of 64-pixel frames under 16-pixel labels, 4 pixels apart.
        self.assertEqual(png_size(out_png), (3 * 64 + 4 * 4, 2 * (64 + 16) + 3 * 4))


class Limits(unittest.TestCase):
    """What a command line may ask has bounds; beyond them, exit 2 at once."""

    def test_each_bound_is_refused_with_a_message(self):
        module = MODULES["gen_light"]
        cases = [
            (["show", module, "--frames", "100001"], "--frames wants a number from 1 to 100000"),
            (["show", module] + ["--click", "1,1*10000"] * 10, "the clicks ask for more than 100000 frames"),
            (["show", module, "--scale", "9"], "--scale wants a whole number from 1 to 8"),
            (["show", module, "--timeout", "0"], "--timeout wants a number of seconds from 0.1 to 3600"),
            (["sweep", module, "--var", "1=0:400:1"], "--var gives more than 400 frames"),
            (["sweep", module, "--var", "1=0:399:1", "--scale", "8"], "the sheet would be 10912 by 13472 pixels"),
        ]
        for args, message in cases:
            with self.subTest(args=args[2:8]):
                status, out, err = run(*args)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err.splitlines()[0])


class Loading(unittest.TestCase):
    """A module file loads as itself whatever its name, in any script; a
    library that cannot load is named in words."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="gaugebench-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def copy(self, name, source=None):
        folder = os.path.join(self.folder, os.path.dirname(name))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(self.folder, name)
        shutil.copyfile(source or MODULES["gen_light"], path)
        return path

    def test_any_name_loads_as_itself(self):
        for name in ["gen", "msvcrt.dll", "kernel32.dll", "ntdll", "Ünïcødé Ωμέγα/ゲージ.gau"]:
            with self.subTest(name=name):
                path = self.copy(name)
                out_png = os.path.join(os.path.dirname(path), "ゲージ.png")
                status, doc, err = run_json("show", path, "--out", out_png)
                self.assertEqual(status, 0, err)
                self.assertEqual(doc["gauge"], "QX.Gen.Light")
                self.assertEqual(png_size(out_png), (64, 64))

    def test_a_library_that_cannot_load_is_named(self):
        def sixty_four_bit(pe, data):
            struct.pack_into("<H", data, pe.FILE_HEADER.get_file_offset(), 0x8664)

        def missing_import(pe, data):
            name = pe.get_offset_from_rva(pe.DIRECTORY_ENTRY_IMPORT[0].struct.Name)
            data[name:name + 12] = b"NOSUCHLB.dll"

        cases = [(MODULES["gen_light"], sixty_four_bit, "is a 64-bit library; gauge modules are 32-bit Windows libraries")]
        if HOSTILE:
            cases.append((HOSTILE, missing_import, "it needs the library NOSUCHLB.dll, which is not installed"))
        for source, patch, message in cases:
            with self.subTest(message=message):
                path = patched_copy(source, self.folder, "broken.gau", patch)
                status, out, err = run("show", path)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.splitlines(), ["gaugebench: %s: %s" % (path, message)])


def main():
    global BENCH, HOSTILE
    argv = [sys.argv[0]]
    args = iter(sys.argv[1:])
    for a in args:
        if a == "--bench":
            BENCH = next(args)
        elif a == "--module":
            name, path = next(args).split("=", 1)
            MODULES[name] = path
        elif a == "--hostile":
            HOSTILE = next(args)
        else:
            argv.append(a)
    if not BENCH or "rev_light" not in MODULES or "gen_light" not in MODULES:
        sys.exit("usage: test_cli.py --bench GAUGEBENCH.exe --module rev_light=PATH --module gen_light=PATH ...")
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
