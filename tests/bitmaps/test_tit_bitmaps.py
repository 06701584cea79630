#!/usr/bin/python3
"""Checks the committed bitmaps of the temperature gauge (tit/bitmaps).

Run from the repository root: /usr/bin/python3 tests/bitmaps/test_tit_bitmaps.py
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BITMAPS = os.path.join(ROOT, "tit", "bitmaps")
sys.path.insert(0, os.path.join(ROOT, "tools", "bitmaps"))
import dib  # noqa: E402

BLACK, WHITE = (0, 0, 0), (255, 255, 255)
FACE = (16, 16, 24)
GREEN, YELLOW, RED = (16, 131, 65), (246, 255, 41), (255, 0, 0)
PINK, NEEDLE_DARK, HUB = (188, 129, 173), (8, 8, 8), (0, 8, 8)

# file, resource id, width, height, resource bytes
FILES = [
    ("dial.bmp", 4096, 302, 302, 92872),
    ("needle.bmp", 8192, 112, 25, 3864),
    ("dial_small.bmp", 4144, 129, 129, 18092),
]
PIVOT = (151, 151)
CALIBRATION = [(239, 144, 400), (210, 210, 500), (144, 234, 600), (84, 200, 700),
               (72, 130, 800), (117, 76, 900), (189, 74, 1000)]
LEGEND = (175, 98, 245, 116)  # first/last column, first/last row
NEEDLE_PIVOT_COL, NEEDLE_ROW, NEEDLE_TIP = 20, 12, 109


class Bitmap:
    def __init__(self, name):
        with open(os.path.join(BITMAPS, name), "rb") as f:
            self.data = f.read()
        self.w, self.h, self.palette, self.pixels = dib.decode(self.data)

    def index(self, x, y):
        return self.pixels[y * self.w + x]

    def rgb(self, x, y):
        return self.palette[self.index(x, y)]


def calibration_angle(value):
    """Direction of a value seen from the pivot, linear between calibration points."""
    prev, table = None, []
    for x, y, v in CALIBRATION:
        a = math.atan2(y - PIVOT[1], x - PIVOT[0])
        while prev is not None and a < prev:
            a += 2 * math.pi
        table.append((v, a))
        prev = a
    for (v0, a0), (v1, a1) in zip(table, table[1:]):
        if v0 <= value <= v1:
            return a0 + (a1 - a0) * (value - v0) / (v1 - v0)
    raise ValueError(value)


def along(angle, r):
    return (round(PIVOT[0] + r * math.cos(angle)), round(PIVOT[1] + r * math.sin(angle)))


def is_white(c):
    return min(c) >= 235


class FormatTest(unittest.TestCase):
    def test_headers_sizes_and_palettes(self):
        for name, rid, w, h, size in FILES:
            with self.subTest(name=name, id=rid):
                bmp = Bitmap(name)
                self.assertEqual(dib.resource_size(w, h), size)
                self.assertEqual(len(bmp.data), 14 + size)
                hdr = struct.unpack_from("<IiiHHIIiiII", bmp.data, 14)
                self.assertEqual(hdr[:6], (40, w, h, 1, 8, 0))  # bottom-up: height > 0
                self.assertIn(hdr[9], (0, 256))
                self.assertEqual(struct.unpack_from("<I", bmp.data, 10)[0], 14 + 40 + 1024)
                self.assertEqual(len(bmp.palette), 256)
                self.assertEqual(bmp.palette[0], BLACK)
                self.assertNotIn(BLACK, bmp.palette[1:])

    def test_dial_bitmaps_share_one_palette(self):
        self.assertEqual(Bitmap("dial.bmp").palette, Bitmap("dial_small.bmp").palette)

    def test_generator_reproduces_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "bitmaps", "tit.py"), out],
                           check=True)
            for name, *_ in FILES:
                with open(os.path.join(out, name), "rb") as a, \
                        open(os.path.join(BITMAPS, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"{name} differs from a fresh run")


class DialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dial = Bitmap("dial.bmp")
        cls.small = Bitmap("dial_small.bmp")

    def test_corners_outside_bezel_are_pure_black(self):
        for bmp in (self.dial, self.small):
            n = bmp.w - 1
            for cx, cy in ((0, 0), (n, 0), (0, n), (n, n)):
                for dx in range(4):
                    for dy in range(4):
                        x, y = abs(cx - dx), abs(cy - dy)
                        self.assertEqual(bmp.index(x, y), 0, (bmp.w, x, y))
        # On the diagonals between the bezel and the corner screws.
        for sx, sy in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
            for r in range(152, 168):
                d = r / math.sqrt(2)
                x, y = round(PIVOT[0] + sx * d), round(PIVOT[1] + sy * d)
                self.assertEqual(self.dial.index(x, y), 0, (x, y))

    def test_centre_carries_only_face_colour(self):
        for y in range(PIVOT[1] - 40, PIVOT[1] + 41):
            for x in range(PIVOT[0] - 40, PIVOT[0] + 41):
                if math.hypot(x - PIVOT[0], y - PIVOT[1]) <= 40:
                    self.assertEqual(self.dial.rgb(x, y), FACE, (x, y))
        self.assertEqual(self.small.rgb(64, 64), FACE)

    def test_calibration_points_sit_at_inner_ends_of_long_marks(self):
        for x, y, value in CALIBRATION:
            with self.subTest(value=value):
                self.assertTrue(is_white(self.dial.rgb(x, y)), self.dial.rgb(x, y))
                a = math.atan2(y - PIVOT[1], x - PIVOT[0])
                r = math.hypot(x - PIVOT[0], y - PIVOT[1])
                inward = next(k for k in range(40) if not is_white(self.dial.rgb(*along(a, r - k))))
                self.assertLessEqual(inward, 9, "mark runs on inward past the point")
                outward = next(k for k in range(60) if not is_white(self.dial.rgb(*along(a, r + k))))
                self.assertGreaterEqual(outward, 15, "not a long mark")

    def test_coloured_band(self):
        # Between the marks of each range the band shows its exact colour.
        for value, colour in ((410, GREEN), (650, GREEN), (890, GREEN),
                              (910, YELLOW), (930, YELLOW), (970, RED), (990, RED)):
            with self.subTest(value=value):
                a = calibration_angle(value)
                found = {self.dial.rgb(*along(a, r / 2)) for r in range(160, 250)}
                self.assertIn(colour, found)
                self.assertFalse({GREEN, YELLOW, RED} - {colour} & found)

    def test_legend_fills_its_box(self):
        c0, r0, c1, r1 = LEGEND
        ink = [(x, y) for y in range(r0 - 3, r1 + 4) for x in range(c0 - 3, c1 + 4)
               if max(self.dial.rgb(x, y)) > 64]
        self.assertEqual((min(x for x, _ in ink), min(y for _, y in ink),
                          max(x for x, _ in ink), max(y for _, y in ink)), LEGEND)
        self.assertTrue(any(self.dial.rgb(x, y) == WHITE for x, y in ink))


class NeedleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.n = Bitmap("needle.bmp")

    def test_everything_around_the_shape_is_pure_black(self):
        for y in range(25):
            for x in range(112):
                in_hub = math.hypot(x - 12, y - 12) <= 12 + 0.71  # pixels touching the disc
                half = 7 if x <= 102 else 109 - x + 1     # shaft half-height, tapering
                in_shaft = 1 <= x <= NEEDLE_TIP and abs(y - NEEDLE_ROW) <= half
                if not (in_hub or in_shaft):
                    self.assertEqual(self.n.index(x, y), 0, (x, y))

    def test_point_reaches_89_pixels_from_pivot(self):
        self.assertNotEqual(self.n.index(NEEDLE_TIP, NEEDLE_ROW), 0)
        self.assertEqual(NEEDLE_TIP - NEEDLE_PIVOT_COL, 89)
        for x in (NEEDLE_TIP + 1, NEEDLE_TIP + 2):
            self.assertTrue(all(self.n.index(x, y) == 0 for y in range(25)))

    def test_edges_do_not_fade_toward_the_see_through_black(self):
        # A pixel mixed with the see-through black shows as a dark fringe
        # over the dial: the hub's edge is the hub's colour, the shaft's is
        # its white outline or a mix of white and pink, no darker.
        n = self.n
        edges = []
        for y in range(25):
            for x in range(112):
                if n.index(x, y) != 0 and any(
                        0 <= x + dx < 112 and 0 <= y + dy < 25 and n.index(x + dx, y + dy) == 0
                        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    edges.append((x, y))
        self.assertGreater(len(edges), 100)
        for x, y in edges:
            if x < 1 or not 5 <= y <= 19:
                self.assertEqual(n.rgb(x, y), HUB, (x, y))
            else:
                self.assertTrue(all(c >= p for c, p in zip(n.rgb(x, y), PINK)), (x, y, n.rgb(x, y)))

    def test_shaft_outline_stripes_dashes_and_hub(self):
        n = self.n
        for x in (2, 30, 100):
            self.assertEqual((n.rgb(x, 5), n.rgb(x, 19)), (WHITE, WHITE))
        stripes = [n.rgb(40, y) for y in range(6, 19)]
        self.assertEqual(set(stripes), {WHITE, PINK})
        self.assertTrue(all(a != b for a, b in zip(stripes, stripes[1:])), stripes)
        for c0, c1 in ((63, 65), (95, 97)):
            for x in range(c0, c1 + 1):
                self.assertTrue(all(n.rgb(x, y) == NEEDLE_DARK for y in range(7, 18)), x)
        self.assertEqual({n.rgb(x, NEEDLE_ROW) for x in range(52, 98)}, {NEEDLE_DARK, PINK})
        self.assertEqual(n.rgb(51, NEEDLE_ROW), PINK)
        self.assertEqual(n.rgb(98, NEEDLE_ROW), PINK)
        self.assertEqual((n.rgb(12, 1), n.rgb(12, 23), n.rgb(1, 12)), (HUB, HUB, WHITE))


if __name__ == "__main__":
    unittest.main()
