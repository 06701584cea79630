"""gaugebench show and sweep against a module built to misbehave: every way
it fails gives status 3 and one line naming the routine, what happened and
where; the sandbox keeps its files and network to itself; nothing it prints
reaches gaugebench's output; no process outlives the command.

Usage: test_hostile.py --bench GAUGEBENCH.exe --module Hostile.gau
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import module_copies  # noqa: E402
from module_copies import ROOT, WINE_RUN, run_bench  # noqa: E402
from module_copies import (  # noqa: E402  the hostile gauge's Misbehaviour words
    DEINIT_HANGS, ENTRY_CONNECTS, ENTRY_EXITS, ENTRY_HANGS, ENTRY_WRITES_FILE, GAUGE_OUTSIDE, INIT_FAULTS,
    INSTALL_HANGS, KILL_ORDER_WRONG, MOUSE_FAULTS, NEEDLE_EXITS, NEEDLE_FAULTS, NEEDLE_HANGS,
    NEEDLE_OVERFLOWS_STACK, NEEDLE_RAISES, NEEDLE_UNMASKS_X87, READOUT_OVERRUNS, READOUT_PRINTS)

BENCH = None
MODULE = None


NEEDLE = "value callback of element 2 (needle, bitmap 8192)"
READOUT = "value callback of element 3 (readout)"
NULL_WRITE = "access violation writing 0x00000000"
HUNG = "did not return within 1 s"

# misbehaviour, routine named, what happened, whether the place is in the module
FAILURES = [
    (ENTRY_HANGS, "entry routine", HUNG, True),
    (ENTRY_EXITS, "entry routine", "ended the process (exit code 0)", False),
    (INIT_FAULTS, "module init", NULL_WRITE, True),
    (INSTALL_HANGS, "gauge routine install", HUNG, True),
    (NEEDLE_FAULTS, NEEDLE, NULL_WRITE, True),
    (NEEDLE_HANGS, NEEDLE, HUNG, True),
    (NEEDLE_EXITS, NEEDLE, "ended the process (exit code 0)", False),
    (NEEDLE_OVERFLOWS_STACK, NEEDLE, "stack overflow", True),
    (NEEDLE_RAISES, NEEDLE, "raised exception 0xE0000001", True),
    (READOUT_OVERRUNS, READOUT, "overran its text buffer of 5 bytes", True),
    (MOUSE_FAULTS, "mouse callback of list[1]", NULL_WRITE, True),
    (DEINIT_HANGS, "module deinit", HUNG, True),
]


def command(*args):
    return [WINE_RUN, BENCH, *args]


def run(*args):
    return run_bench(BENCH, *args)


def hostile_copy(folder, misbehaviour, target="", port=0):
    return module_copies.hostile_copy(MODULE, folder, misbehaviour, target, port)


def processes():
    """Each process's parent and arguments, from /proc."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        found[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), args)
    return found


def sandbox_of(module):
    """The processes of the sandboxes that run a copy of `module`: each
    bubblewrap whose writable folder sits beside that copy, and all below."""
    with open(module, "rb") as f:
        data = f.read()
    table = processes()
    roots = set()
    for pid, (_, args) in table.items():
        if not args or not args[0].endswith(b"bwrap") or b"--bind" not in args:
            continue
        work = args[args.index(b"--bind") + 1].decode()
        try:
            with open(os.path.join(os.path.dirname(work), "module.gau"), "rb") as f:
                if f.read() == data:
                    roots.add(pid)
        except OSError:
            continue
    found, todo = set(roots), list(roots)
    while todo:
        parent = todo.pop()
        for pid, (ppid, _) in table.items():
            if ppid == parent and pid not in found:
                found.add(pid)
                todo.append(pid)
    return found


def alive(pid):
    """True for a process that runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class Failures(unittest.TestCase):
    """Each failure: status 3, the failure as the last line, after what was shown."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="gaugebench-hostile-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_show_and_sweep_name_the_routine(self):
        for misbehaviour, routine, what, in_module in FAILURES:
            path = hostile_copy(self.folder, misbehaviour)
            runs = [["show", path, "--click", "5,5"]]
            if misbehaviour != MOUSE_FAULTS:
                runs.append(["sweep", path, "--var", "1=0:100:50"])
            for args in runs:
                # A short time limit where the module hangs; elsewhere the
                # default, which a loaded machine's process exit stays within.
                if what == HUNG:
                    args += ["--timeout", "1"]
                with self.subTest(misbehaviour=misbehaviour, command=args[0]):
                    status, out, err = run(*args)
                    self.assertEqual(status, 3, out + err)
                    last = out.splitlines()[-1]
                    self.assertTrue(last.startswith("the module failed in %s: %s" % (routine, what)), last)
                    # A hang's place is read from the stopped thread, which a
                    # loaded machine may fail to give; a fault's always comes.
                    if in_module and (what != HUNG or ", at " in last):
                        self.assertIn(os.path.basename(path) + "+0x", last)
                    self.assertEqual(err, "")
                    status, out, _ = run(*args, "--json")
                    self.assertEqual(status, 3)
                    failure = json.loads(out)["failure"]
                    self.assertEqual(failure["routine"], routine)
                    self.assertTrue(failure["what"].startswith(what), failure)

    def test_a_failure_comes_after_what_was_shown(self):
        status, out, _ = run("show", hostile_copy(self.folder, DEINIT_HANGS), "--timeout", "1")
        self.assertEqual(status, 3)
        lines = out.splitlines()
        self.assertEqual(lines[0], "Hostile Test Gauge  (%s, 64 mm, 64 by 64 pixels)" % hostile_copy(self.folder, DEINIT_HANGS))
        self.assertRegex(out, r'readout +"HOST"')
        self.assertTrue(lines[-1].startswith("the module failed in module deinit"))

    def test_rules_the_host_mends_are_broken_rules(self):
        cases = [
            (NEEDLE_UNMASKS_X87, NEEDLE + " left the x87 control word at 0x0272"),
            (KILL_ORDER_WRONG, "element-tree kill while the gauge's mouse-region list is still registered"),
        ]
        for misbehaviour, violation in cases:
            with self.subTest(misbehaviour=misbehaviour):
                status, out, _ = run("show", hostile_copy(self.folder, misbehaviour), "--json")
                self.assertEqual(status, 1)
                doc = json.loads(out)
                self.assertNotIn("failure", doc)
                self.assertTrue(any(v.startswith(violation) for v in doc["violations"]), doc["violations"])

    def test_a_gauge_outside_the_module_is_refused(self):
        path = hostile_copy(self.folder, GAUGE_OUTSIDE)
        for args in (["show", path], ["sweep", path, "--var", "1=0:1:1"]):
            with self.subTest(command=args[0]):
                status, out, err = run(*args)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.splitlines(), ["gaugebench: %s: the module's Linkage points its gauge outside the module" % path])


class Containment(unittest.TestCase):
    def setUp(self):
        # In the build tree, not under /tmp: the sandbox has a /tmp of its
        # own, so a file aimed there would prove nothing about the read-only
        # file system the module sees everywhere else.
        self.folder = tempfile.mkdtemp(prefix="gaugebench-hostile-", dir=os.path.join(ROOT, "build"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_what_the_module_prints_stays_in_the_worker(self):
        sound = run("show", hostile_copy(self.folder, 0), "--json")
        status, out, err = run("show", hostile_copy(self.folder, READOUT_PRINTS), "--json")
        self.assertEqual((status, err), (0, ""))
        doc = json.loads(out)
        self.assertEqual(doc["elements"], json.loads(sound[1])["elements"])
        status, out, err = run("show", hostile_copy(self.folder, READOUT_PRINTS))
        self.assertNotIn("writes here", out + err)
        self.assertNotIn("\033", out + err)

    def test_the_entry_routine_writes_no_file_outside(self):
        target = os.path.join(self.folder, "written.txt")
        status, _, err = run("show", hostile_copy(self.folder, ENTRY_WRITES_FILE, target="Z:" + target.replace("/", "\\")))
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(target))

    def test_the_entry_routine_reaches_no_network(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(0.5)
        port = listener.getsockname()[1]
        try:
            status, _, err = run("show", hostile_copy(self.folder, ENTRY_CONNECTS, port=port))
            self.assertEqual(status, 0, err)
            with self.assertRaises(socket.timeout):
                listener.accept()
        finally:
            listener.close()

    def test_no_process_outlives_the_command(self):
        path = hostile_copy(self.folder, NEEDLE_HANGS)
        # Ended by the time limit, and ended from outside while the module hangs.
        for timeout, kill in (("1", False), ("60", True)):
            with self.subTest(kill=kill):
                p = subprocess.Popen(command("show", path, "--timeout", timeout), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                seen = set()
                deadline = time.time() + 30
                while p.poll() is None and time.time() < deadline:
                    seen.update(sandbox_of(path))
                    # Killed once the module hangs in its callback.
                    if kill and len(seen) >= 3 and time.time() > deadline - 27:
                        p.send_signal(signal.SIGKILL)
                        break
                    time.sleep(0.05)
                p.wait(timeout=30)
                self.assertTrue(seen, "no sandbox was seen")
                for _ in range(100):
                    if not any(alive(pid) for pid in seen):
                        break
                    time.sleep(0.1)
                self.assertEqual([pid for pid in seen if alive(pid)], [])


def main():
    global BENCH, MODULE
    argv = [sys.argv[0]]
    args = iter(sys.argv[1:])
    for a in args:
        if a == "--bench":
            BENCH = next(args)
        elif a == "--module":
            MODULE = next(args)
        else:
            argv.append(a)
    if not BENCH or not MODULE:
        sys.exit("usage: test_hostile.py --bench GAUGEBENCH.exe --module Hostile.gau")
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
