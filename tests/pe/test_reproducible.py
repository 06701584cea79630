"""Builds the gauge modules twice from clean and compares the files.

Usage: test_reproducible.py TARGET...  (the CMake targets of the modules)

Two fresh build folders, configured and built independently, must give
byte-identical modules: no time stamps, no build paths, nothing random.
"""

import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGETS = []


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-i686.cmake")],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", folder, "--target"] + TARGETS, check=True, capture_output=True)
    modules = os.path.join(folder, "modules")
    return {name: os.path.join(modules, name) for name in sorted(os.listdir(modules))}


class ReproducibleBuild(unittest.TestCase):
    def test_two_clean_builds_are_byte_identical(self):
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            a = build(os.path.join(first, "build"))
            b = build(os.path.join(second, "another-build"))
            self.assertEqual(len(a), len(TARGETS))
            self.assertEqual(sorted(a), sorted(b))
            for name in a:
                with self.subTest(module=name):
                    self.assertTrue(filecmp.cmp(a[name], b[name], shallow=False), f"{name} differs")


if __name__ == "__main__":
    TARGETS.extend(a for a in sys.argv[1:] if not a.startswith("-"))
    if not TARGETS:
        sys.exit("usage: test_reproducible.py TARGET...")
    unittest.main(argv=[sys.argv[0]], verbosity=2)
