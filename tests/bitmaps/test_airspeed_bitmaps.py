#!/usr/bin/python3
"""Checks the committed bitmaps of the airspeed indicator.

    /usr/bin/python3 tests/bitmaps/test_airspeed_bitmaps.py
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

BITMAPS = os.path.join(ROOT, "airspeed", "bitmaps")
WHITE, BLACK = (255, 255, 255), (0, 0, 0)
ORANGE, YELLOW = (255, 123, 0), (255, 255, 0)
WINDOW, NAVY = (8, 8, 8), (8, 16, 24)
PIVOT = (90, 89)
DIAL_TABLE = [
    (60, 91, 15), (80, 128, 26), (100, 155, 51), (120, 163, 89),
    (140, 153, 124), (160, 129, 152), (180, 108, 161), (200, 85, 164),
    (300, 36, 137), (400, 22, 107), (500, 21, 73), (600, 36, 45),
    (700, 61, 25),
]

# name: (width, height, resource bytes, see-through index or None)
FILES = {
    "dial.bmp": (181, 181, 34368, None),
    "needle.bmp": (79, 11, 1958 - 14, 255),
    "marker_orange.bmp": (11, 12, 1222 - 14, 2),
    "marker_yellow.bmp": (11, 12, 1222 - 14, 2),
}


class Picture:
    def __init__(self, name):
        with open(os.path.join(BITMAPS, name), "rb") as f:
            self.data = f.read()
        self.w, self.h, self.palette, self.indices = dib.decode(self.data)

    def index(self, x, y):
        return self.indices[y * self.w + x]

    def __call__(self, x, y):
        return self.palette[self.index(x, y)]


def bright(c):
    return min(c) >= 160


def edge_pixels(p, key):
    """(x, y) of every shown pixel with a see-through neighbour."""
    out = []
    for y in range(p.h):
        for x in range(p.w):
            if p.index(x, y) == key:
                continue
            if any(0 <= x + dx < p.w and 0 <= y + dy < p.h and p.index(x + dx, y + dy) == key
                   for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                out.append((x, y))
    return out


class Format(unittest.TestCase):
    def test_headers_sizes_and_palettes(self):
        palettes = []
        for name, (w, h, size, _) in FILES.items():
            with self.subTest(name):
                p = Picture(name)
                header, width, height, planes, bits, compression, _, _, _, used = \
                    struct.unpack_from("<IiiHHIIiiI", p.data, 14)
                self.assertEqual((header, planes, bits, compression), (40, 1, 8, 0))
                self.assertEqual((width, height), (w, h))  # positive height: bottom-up
                self.assertEqual(used, 256)
                self.assertEqual(len(p.data) - 14, size)
                self.assertEqual(dib.resource_size(w, h), size)
                self.assertEqual(p.palette[0], WHITE)
                palettes.append(tuple(p.palette))
        self.assertEqual(len(set(palettes)), 4, "each bitmap has a palette of its own")

    def test_generator_reproduces_committed_files(self):
        # The needle and the markers; the dial's numerals come out of the
        # font and its rasteriser, whose versions differ between Debian
        # releases.
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "bitmaps", "airspeed.py"), out],
                           check=True)
            for name in ("needle.bmp", "marker_orange.bmp", "marker_yellow.bmp"):
                with open(os.path.join(out, name), "rb") as a, open(os.path.join(BITMAPS, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"{name} differs from a fresh run")

    def test_see_through_black_has_one_entry(self):
        for name, (_, _, _, key) in FILES.items():
            if key is None:
                continue
            with self.subTest(name):
                p = Picture(name)
                self.assertEqual([i for i, c in enumerate(p.palette) if c == BLACK], [key])


class Needle(unittest.TestCase):
    def setUp(self):
        self.p = Picture("needle.bmp")

    def test_shape_along_middle_row(self):
        p = self.p
        key = 255
        # Hub about 11 pixels across round (5, 5), grey, solid.
        self.assertLessEqual(max(p(5, 5)) - min(p(5, 5)), 8)
        self.assertNotIn(p(5, 5), (WHITE, BLACK))
        for y in range(11):
            for x in range(11):
                if math.hypot(x - 5, y - 5) <= 4:
                    self.assertNotEqual(p.index(x, y), key, (x, y))
        for corner in ((0, 0), (10, 0), (0, 10), (10, 10)):
            self.assertEqual(p.index(*corner), key)
        # White shaft 11..22, a see-through gap, the pointer from 55 to the tip.
        for x in range(11, 23):
            self.assertEqual(p(x, 5), WHITE, x)
        for x in range(23, 55):
            for y in range(11):
                self.assertEqual(p.index(x, y), key, (x, y))
        self.assertNotEqual(p.index(55, 5), key)
        self.assertNotEqual(p.index(78, 5), key)
        self.assertEqual(p(66, 5), WHITE)
        for y in (0, 1, 9, 10):
            self.assertEqual(p.index(78, y), key)

    def test_edges_do_not_fade_toward_the_see_through_black(self):
        # Over the dial a pixel mixed with the see-through black shows as a
        # dark fringe: the shaft and pointer end in white, the hub in its
        # rim grey or lighter.
        p = self.p
        edges = edge_pixels(p, 255)
        self.assertGreater(len(edges), 40)
        for x, y in edges:
            if x >= 11:
                self.assertEqual(p(x, y), WHITE, (x, y))
            else:
                self.assertGreaterEqual(min(p(x, y)), 96, (x, y, p(x, y)))

    def test_symmetric_about_middle_row(self):
        p = self.p
        for y in range(5):
            self.assertEqual([p(x, y) for x in range(79)], [p(x, 10 - y) for x in range(79)], y)


class Markers(unittest.TestCase):
    def test_triangle_pointing_left(self):
        for name, colour in (("marker_orange.bmp", ORANGE), ("marker_yellow.bmp", YELLOW)):
            with self.subTest(name):
                p = Picture(name)
                self.assertEqual([p(10, y) for y in range(12)], [colour] * 12)
                self.assertEqual(p(5, 6), colour)
                self.assertNotEqual(p.index(0, 5), 2)
                self.assertNotEqual(p.index(0, 6), 2)
                for x, y in ((0, 0), (0, 4), (0, 7), (0, 11), (4, 0), (4, 11)):
                    self.assertEqual(p.index(x, y), 2, (x, y))

    def test_solid_every_pixel_of_the_shape_is_its_colour(self):
        # Edge pixels mixed with the see-through black would show as a dim
        # fringe over the dial, and the point would fall short of column 0.
        for name, colour in (("marker_orange.bmp", ORANGE), ("marker_yellow.bmp", YELLOW)):
            with self.subTest(name):
                p = Picture(name)
                shown = [(x, y) for y in range(p.h) for x in range(p.w) if p.index(x, y) != 2]
                self.assertEqual({p(x, y) for x, y in shown}, {colour})
                self.assertEqual((p(0, 5), p(0, 6)), (colour, colour), "the point reaches column 0")
                # A triangle: each row a run from its left end to column 10,
                # the runs shortening away from the middle rows.
                starts = []
                for y in range(p.h):
                    row = [x for x, yy in shown if yy == y]
                    self.assertEqual(row, list(range(min(row), 11)), y)
                    starts.append(min(row))
                self.assertEqual(starts[:6], sorted(starts[:6], reverse=True))
                self.assertEqual(starts[6:], sorted(starts[6:]))


class Dial(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = Picture("dial.bmp")

    def test_calibration_points_on_marks_with_numerals_inside(self):
        p = self.p
        for knots, x, y in DIAL_TABLE:
            with self.subTest(knots):
                self.assertTrue(bright(p(x, y)), "the point lies on a white graduation mark")
                # The numeral stands on the same ray, inside the marks.
                dx, dy = x - PIVOT[0], y - PIVOT[1]
                r = math.hypot(dx, dy)
                nx, ny = PIVOT[0] + dx * 60 / r, PIVOT[1] + dy * 60 / r
                ink = [(i, j) for j in range(181) for i in range(181)
                       if math.hypot(i - nx, j - ny) <= 5 and bright(p(i, j))]
                self.assertGreaterEqual(len(ink), 10)

    def test_windows_and_mach_label(self):
        p = self.p
        for x0, y0, x1, y1 in ((66, 52, 118, 70), (104, 81, 134, 101), (69, 124, 110, 134)):
            with self.subTest((x0, y0)):
                for y in range(y0, y1 + 1):
                    self.assertEqual([p(x, y) for x in range(x0, x1 + 1)], [WINDOW] * (x1 + 1 - x0))
                rim = [(x, y0 - 1) for x in range(x0, x1 + 1)] + [(x, y1 + 1) for x in range(x0, x1 + 1)]
                rim += [(x0 - 1, y) for y in range(y0, y1 + 1)] + [(x1 + 1, y) for y in range(y0, y1 + 1)]
                self.assertNotIn(WINDOW, [p(x, y) for x, y in rim])
        rows = {y for y in range(71, 81 + 20) for x in range(60, 104) if bright(p(x, y))}
        self.assertEqual((min(rows), max(rows)), (73, 80))

    def test_knob_rings_centred_in_knob_boxes(self):
        p = self.p
        for (cx, cy), (bx, by), colour, other in (((24, 159), (8, 143), ORANGE, YELLOW),
                                                  ((158, 159), (142, 143), YELLOW, ORANGE)):
            with self.subTest((cx, cy)):
                box = [(x, y) for y in range(by, by + 32) for x in range(bx, bx + 32)]
                white = [(x, y) for x, y in box if p(x, y) == WHITE]
                xs, ys = [x for x, _ in white], [y for _, y in white]
                self.assertEqual((min(xs), max(xs), min(ys), max(ys)),
                                 (cx - 11, cx + 11, cy - 11, cy + 11))
                self.assertIn(cx, (bx + 15, bx + 16))
                self.assertIn(cy, (by + 15, by + 16))
                # Hollow triangle of the knob's colour inside the ring.
                self.assertGreater(sum(p(x, y) == colour for x, y in box), 10)
                self.assertNotIn(other, [p(x, y) for x, y in box])
                self.assertNotEqual(p(cx, cy), colour)

    def test_panel_navy_or_darker(self):
        p = self.p
        edge = [(x, y) for x in range(181) for y in (0, 1, 179, 180)]
        edge += [(x, y) for y in range(181) for x in (0, 1, 179, 180)]
        for x, y in edge:
            self.assertTrue(all(c <= n for c, n in zip(p(x, y), NAVY)), (x, y, p(x, y)))


if __name__ == "__main__":
    unittest.main()
