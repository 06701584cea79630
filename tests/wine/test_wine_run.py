"""Runs the Wine launcher as its callers do, in a prefix of the test's own.

Usage: test_wine_run.py   (run from the repository root)

A caller that reads a program's output through a pipe must get its end
of file when the program ends: Wine's server and services, which stay
behind, must not hold the caller's streams, whether the launcher starts
them through --setup or on its first run. --stop ends the server of the
launcher's prefix and no other.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.path.join(ROOT, "tools", "wine-run.sh")
# Far below the time the services stay after the last program (minutes),
# far above a program's start under Wine.
PIPE_LIMIT = 90


def server_running(prefix):
    env = dict(os.environ, WINEPREFIX=prefix)
    return subprocess.run(["wineserver", "-k0"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Launcher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
        cls.tmp = tempfile.mkdtemp(prefix="wine-run-test-", dir=os.path.join(ROOT, "build"))
        cls.prefix = os.path.join(cls.tmp, "wine")

    @classmethod
    def tearDownClass(cls):
        cls.run_launcher(cls, "--stop")
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_launcher(self, *args):
        """Runs the launcher with its output on pipes; returns (status,
        output), or fails when the pipes stay open after it ends."""
        env = dict(os.environ, WINEPREFIX=self.prefix)
        child = subprocess.Popen([LAUNCHER, *args], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = child.communicate(timeout=PIPE_LIMIT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            raise AssertionError(f"wine-run.sh {' '.join(args)}: its output pipes stayed open "
                                 f"{PIPE_LIMIT} s (a background process holds them)")
        return child.returncode, out + err

    def test_pipes_close_and_stop_ends_only_this_prefix(self):
        status, output = self.run_launcher("--setup")
        self.assertEqual(status, 0, output)
        self.assertTrue(server_running(self.prefix))

        status, output = self.run_launcher("cmd", "/c", "echo", "set-up-server")
        self.assertEqual((status, output.strip()), (0, "set-up-server"))

        # Another prefix's server, which --stop must leave alone.
        other = os.path.join(self.tmp, "other")
        os.mkdir(other)
        env = dict(os.environ, WINEPREFIX=other, WINEARCH="win32")
        subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        try:
            self.assertTrue(server_running(other))
            self.assertEqual(self.run_launcher("--stop")[0], 0)
            self.assertFalse(server_running(self.prefix), "--stop left the prefix's server running")
            self.assertTrue(server_running(other), "--stop ended another prefix's server")

            # The first run after a stop starts the server itself.
            status, output = self.run_launcher("cmd", "/c", "echo", "fresh-server")
            self.assertEqual((status, output.strip()), (0, "fresh-server"))
            self.assertTrue(server_running(self.prefix))
        finally:
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_usage_error(self):
        status, output = self.run_launcher("--no-such-option")
        self.assertEqual(status, 127)
        self.assertIn("usage", output)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
