#!/usr/bin/python3
"""Checks the committed bitmaps of the two warning lights.

Run from anywhere: /usr/bin/python3 tests/bitmaps/test_lights_bitmaps.py
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "bitmaps"))
import dib  # noqa: E402

FOLDER = os.path.join(ROOT, "lights", "bitmaps")
SIZE = 64
RESOURCE_BYTES = 5160

# name, lit colour, legend colour unlit, legend colour lit
LIGHTS = [
    ("rev", (255, 173, 0), (16, 0, 0), (8, 0, 0)),
    ("gen", (255, 0, 0), (33, 33, 33), (24, 24, 24)),
]
FILES = [f"{n}_{kind}.bmp" for n, *_ in LIGHTS for kind in ("unlit", "lit")]

# The bezel's opening, which the lit disc fills: columns 6 to 58, rows 4 to 58.
OPENING = (6, 4, 58, 58)


def load(name):
    with open(os.path.join(FOLDER, name), "rb") as f:
        data = f.read()
    w, h, palette, pixels = dib.decode(data)
    colours = [palette[i] for i in pixels]
    return data, palette, pixels, colours


def opening_radius(c, r):
    """Elliptic radius of pixel (c, r)'s centre about the opening: 1 on its rim."""
    x0, y0, x1, y1 = OPENING[0], OPENING[1], OPENING[2] + 1, OPENING[3] + 1
    return math.hypot((c + 0.5 - (x0 + x1) / 2) / ((x1 - x0) / 2),
                      (r + 0.5 - (y0 + y1) / 2) / ((y1 - y0) / 2))


def bbox(points):
    cs = [p % SIZE for p in points]
    rs = [p // SIZE for p in points]
    return min(cs), min(rs), max(cs), max(rs)


class Format(unittest.TestCase):
    def test_header_size_and_palette(self):
        self.assertEqual(dib.resource_size(SIZE, SIZE), RESOURCE_BYTES)
        for name in FILES:
            with self.subTest(name):
                data, palette, pixels, _ = load(name)
                self.assertEqual(len(data) - dib.FILE_HEADER_SIZE, RESOURCE_BYTES)
                info = struct.unpack_from("<IiiHHII", data, dib.FILE_HEADER_SIZE)
                # 40-byte header, 64 by 64, positive height (bottom-up), 8 bits, uncompressed
                self.assertEqual(info[:6], (40, SIZE, SIZE, 1, 8, 0))
                self.assertEqual(len(palette), 256)
                self.assertEqual(palette[0], (0, 0, 0))
                self.assertEqual(palette.count((0, 0, 0)), 1, "only entry 0 may be black")


class Lamp(unittest.TestCase):
    def test_lit_disc_fills_the_opening_and_is_black_around(self):
        for name, lit, _, _ in LIGHTS:
            with self.subTest(name):
                _, _, pixels, colours = load(f"{name}_lit.bmp")
                shown = [p for p, i in enumerate(pixels) if i != 0]
                self.assertEqual(bbox(shown), OPENING)
                for p, i in enumerate(pixels):
                    e = opening_radius(p % SIZE, p // SIZE)
                    if e > 1.04:
                        self.assertEqual(i, 0, f"pixel {p % SIZE},{p // SIZE} outside the disc")
                    if e < 0.95:
                        self.assertNotEqual(i, 0, f"see-through pixel {p % SIZE},{p // SIZE} in the disc")
                    if e < 0.9 and not 20 <= p // SIZE <= 42:
                        self.assertEqual(colours[p], lit, f"disc not flat at {p % SIZE},{p // SIZE}")

    def test_unlit_bezel_touches_the_edges_with_black_corners(self):
        for name, *_ in LIGHTS:
            with self.subTest(name):
                _, _, pixels, colours = load(f"{name}_unlit.bmp")
                for c, r in [(0, 0), (2, 1), (63, 0), (61, 1), (0, 63), (1, 61), (63, 63), (62, 62)]:
                    self.assertEqual(pixels[r * SIZE + c], 0, f"corner pixel {c},{r}")
                for c, r in [(0, 31), (0, 32), (63, 31), (63, 32), (31, 0), (32, 0), (31, 63), (32, 63)]:
                    red, green, blue = colours[r * SIZE + c]
                    self.assertTrue(max(red, green, blue) - min(red, green, blue) < 16 and red > 30,
                                    f"edge pixel {c},{r} is not grey metal: {colours[r * SIZE + c]}")
                for p, i in enumerate(pixels):
                    if math.hypot(p % SIZE + 0.5 - 32, p // SIZE + 0.5 - 32) < 31.5:
                        self.assertNotEqual(i, 0, f"black pixel {p % SIZE},{p // SIZE} inside the ring")

    def test_unlit_lens_is_dark_red_and_lighter_towards_the_top(self):
        for name, *_ in LIGHTS:
            with self.subTest(name):
                _, _, _, colours = load(f"{name}_unlit.bmp")
                # the lens above and below the legend's band
                lens = [p for p in range(SIZE * SIZE)
                        if opening_radius(p % SIZE, p // SIZE) < 0.9 and not 20 <= p // SIZE <= 42]
                for p in lens:
                    red, green, blue = colours[p]
                    if red < 250:  # all but the glint
                        self.assertGreater(red, 2 * max(green, blue), f"lens pixel {p % SIZE},{p // SIZE}")
                top = [sum(colours[p]) for p in lens if p // SIZE < 20]
                bottom = [sum(colours[p]) for p in lens if p // SIZE > 43]
                self.assertGreater(sum(top) / len(top), 1.5 * sum(bottom) / len(bottom))

    def test_legend_in_the_same_place_on_both_bitmaps(self):
        for name, _, ink_unlit, ink_lit in LIGHTS:
            with self.subTest(name):
                unlit = load(f"{name}_unlit.bmp")[3]
                lit = load(f"{name}_lit.bmp")[3]
                legend = {p for p, c in enumerate(unlit) if c == ink_unlit}
                self.assertEqual(legend, {p for p, c in enumerate(lit) if c == ink_lit})
                self.assertGreater(len(legend), 150)
                c0, r0, c1, r1 = bbox(legend)
                self.assertLessEqual(abs((c0 + c1) / 2 - 32), 1.5)
                self.assertLessEqual(abs((r0 + r1) / 2 - 31), 1.5)
                self.assertGreaterEqual(c1 - c0, 30, "legend runs across the lens")
                self.assertTrue(12 <= r1 - r0 <= 18, "legend height")


class Generator(unittest.TestCase):
    def test_generator_reproduces_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "bitmaps", "lights.py"), out],
                           check=True)
            for name in FILES:
                with self.subTest(name), open(os.path.join(out, name), "rb") as f:
                    self.assertTrue(f.read() == load(name)[0],
                                    "differs from a fresh run of tools/bitmaps/lights.py")


if __name__ == "__main__":
    unittest.main()
