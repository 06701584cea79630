#!/usr/bin/python3
"""Draws the four bitmaps of the airspeed indicator.

    /usr/bin/python3 tools/bitmaps/airspeed.py [output folder]

The folder defaults to airspeed/bitmaps of the repository that holds this
script. It receives dial.bmp (background, 181 by 181), needle.bmp (main
needle, 79 by 11), marker_orange.bmp and marker_yellow.bmp (rim markers,
11 by 12).

Everything is drawn in RGB at SUPERSAMPLE times the final size and box-
filtered down, which gives the dial anti-aliased edges. The needle and
the markers lie over the see-through black, so their edges are solid
instead: each pixel is the shape's own colour or see-through, never a mix
of the two, which would show as a dark fringe. Each picture then gets a
palette built here: the colours the gauge depends on (white at entry 0,
the see-through black, the window and marker colours) sit at fixed entries
and are matched exactly; the remaining shades are reduced without
dithering and every other pixel goes to its nearest entry, never to the
see-through black. The output is byte-identical from run to run.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dib  # noqa: E402
import solid  # noqa: E402

SUPERSAMPLE = 8

# Narrow bold numerals fit the crowded lower right of the scale.
NUMERAL_FONT = "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Bold.ttf"
LABEL_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Colours.
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)              # see-through in the needle and the markers
NAVY = (8, 16, 24)             # the square panel, shaded darker towards its edges
FACE = (6, 9, 13)              # the round dial face
WINDOW = (8, 8, 8)             # the three cut-out windows
ORANGE = (255, 123, 0)
YELLOW = (255, 255, 0)

# Dial geometry, in pixels of the 181 by 181 background.
DIAL_SIZE = 181
PIVOT = (90, 89)
# Value in knots and the pixel the needles are calibrated on, ascending.
DIAL_TABLE = [
    (60, 91, 15), (80, 128, 26), (100, 155, 51), (120, 163, 89),
    (140, 153, 124), (160, 129, 152), (180, 108, 161), (200, 85, 164),
    (300, 36, 137), (400, 22, 107), (500, 21, 73), (600, 36, 45),
    (700, 61, 25),
]
FACE_RADIUS = 80.0
BEZEL_RADIUS = 84.0
MACH_WINDOW = (66, 52, 118, 70)        # columns and rows, inclusive
EMPTY_WINDOWS = [(104, 81, 134, 101), (69, 124, 110, 134)]
MACH_LABEL_ROWS = (73, 80)
MACH_READOUT_CENTRE = (66 + 114) / 2   # the readout's box covers columns 66 to 113
KNOTS_LABEL_TOP = 106
KNOTS_LABEL_HEIGHT = 5
KNOB_CENTRES = [(24, 159), (158, 159)]  # left (orange), right (yellow)
KNOB_RING_DIAMETER = 23
SCREW_CENTRES = [(12, 12), (168, 12)]

# Graduation marks: (inner radius, outer radius, width) by kind.
MARK_LONG = (68.5, 78.5, 2.0)
MARK_MEDIUM = (70.5, 78.5, 1.6)
MARK_SHORT = (73.0, 78.5, 1.3)
NUMERAL_RADIUS = 66.5   # numerals keep inside this circle
NUMERAL_HEIGHT = 8.0    # digit height in pixels
NUMERAL_STROKE = 2      # extra weight, in supersampled pixels

NEEDLE_SIZE = (79, 11)
MARKER_SIZE = (11, 12)
NEEDLE_TRANSPARENT = 255
MARKER_TRANSPARENT = 2
# Coverage below which an edge pixel of a needle or marker stays see-through.
EDGE_THRESHOLD = 0.3


# ----------------------------------------------------------------------------
# Drawing helpers. Coordinates are in final pixels, continuous: pixel (x, y)
# covers [x, x + 1) by [y, y + 1), so its centre is (x + 0.5, y + 0.5).

def load_font(path, size):
    if not os.path.isfile(path):
        sys.exit(f"airspeed.py: font file {path} is missing "
                 "(Debian packages fonts-liberation and fonts-dejavu-core)")
    return ImageFont.truetype(path, size)


class Canvas:
    """An RGB picture at SUPERSAMPLE times its final size."""

    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.image = Image.new("RGB", (width * SUPERSAMPLE, height * SUPERSAMPLE), colour)

    def mask(self):
        return Image.new("L", self.image.size, 0)

    def paint(self, colour, mask):
        self.image.paste(colour, (0, 0), mask)

    def paint_image(self, image, mask):
        self.image.paste(image, (0, 0), mask)

    def reduced(self):
        return self.image.reduce(SUPERSAMPLE)


def ss(points):
    return [(x * SUPERSAMPLE, y * SUPERSAMPLE) for x, y in points]


def polygon_mask(canvas, points):
    m = canvas.mask()
    ImageDraw.Draw(m).polygon(ss(points), fill=255)
    return m


def circle_box(cx, cy, r):
    s = SUPERSAMPLE
    return ((cx - r) * s, (cy - r) * s, (cx + r) * s - 1, (cy + r) * s - 1)


def disc_mask(canvas, cx, cy, r, inner=0.0):
    m = canvas.mask()
    d = ImageDraw.Draw(m)
    d.ellipse(circle_box(cx, cy, r), fill=255)
    if inner > 0:
        d.ellipse(circle_box(cx, cy, inner), fill=0)
    return m


def rect_mask(canvas, x0, y0, x1, y1):
    """Mask of whole pixels x0..x1, y0..y1 (inclusive)."""
    s = SUPERSAMPLE
    m = canvas.mask()
    ImageDraw.Draw(m).rectangle((x0 * s, y0 * s, (x1 + 1) * s - 1, (y1 + 1) * s - 1), fill=255)
    return m


def shade(colour, f):
    return tuple(max(0, min(255, round(c * f))) for c in colour)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def angular_layer(canvas, cx, cy, colour_at):
    """A layer whose colour depends on the direction from (cx, cy).

    colour_at(angle) takes the angle in degrees, clockwise from straight up.
    """
    layer = Image.new("RGB", canvas.image.size, BLACK)
    d = ImageDraw.Draw(layer)
    big = 400
    box = circle_box(cx, cy, big)
    for a in range(360):
        # PIL's pieslice angles run clockwise from the +x axis.
        d.pieslice(box, a - 90 - 0.5, a - 90 + 0.6, fill=colour_at(a))
    return layer


def text_ink(font, text, stroke=0):
    """The glyphs of text, cropped to their ink, at supersampled size."""
    probe = Image.new("L", (font.size * (len(text) + 2), font.size * 3), 0)
    ImageDraw.Draw(probe).text((font.size, font.size), text, font=font, fill=255,
                               stroke_width=stroke, stroke_fill=255)
    return probe.crop(probe.getbbox())


def text_mask(canvas, font, text, centre=None, top_centre=None, stroke=0):
    """Mask of text whose ink is centred on centre, or whose ink's top edge is
    centred on top_centre. Returns (mask, ink box in final pixels).
    """
    glyphs = text_ink(font, text, stroke)
    w, h = glyphs.size
    if centre is not None:
        left = round(centre[0] * SUPERSAMPLE - w / 2)
        top = round(centre[1] * SUPERSAMPLE - h / 2)
    else:
        left = round(top_centre[0] * SUPERSAMPLE - w / 2)
        top = round(top_centre[1] * SUPERSAMPLE)
    m = canvas.mask()
    m.paste(glyphs, (left, top))
    s = SUPERSAMPLE
    return m, (left / s, top / s, (left + w) / s, (top + h) / s)


# ----------------------------------------------------------------------------
# Palettes.

def nearest(colour, entries):
    best, best_d = None, None
    for index, c in entries:
        d = (c[0] - colour[0]) ** 2 + (c[1] - colour[1]) ** 2 + (c[2] - colour[2]) ** 2
        if best_d is None or d < best_d:
            best, best_d = index, d
    return best


def palettise(rgb, fixed, transparent=None):
    """Maps an RGB picture to (palette, pixels).

    fixed: {index: colour}, colours that get exactly that entry. transparent:
    the index of the see-through colour among them, which only pixels of
    exactly that colour receive. No other entry is pure black.
    """
    pixels = list(rgb.getdata())
    exact = {colour: index for index, colour in fixed.items()}
    free = [i for i in range(256) if i not in fixed]
    others = [p for p in pixels if p not in exact]
    distinct = sorted(set(others))
    if len(distinct) > len(free):
        strip = Image.new("RGB", (len(others), 1))
        strip.putdata(others)
        q = strip.quantize(colors=len(free), method=Image.Quantize.MEDIANCUT,
                           dither=Image.Dither.NONE)
        used = sorted(set(q.getdata()))
        flat = q.getpalette()
        distinct = sorted({tuple(flat[3 * i:3 * i + 3]) for i in used})
    distinct = [c for c in distinct if c not in exact and c != BLACK]
    palette = [WHITE] * 256
    for index, colour in fixed.items():
        palette[index] = colour
    for index, colour in zip(free, distinct):
        palette[index] = colour
    entries = [(i, palette[i]) for i in range(256) if i != transparent]
    lookup = dict(exact)
    for colour in set(others):
        lookup[colour] = nearest(colour, entries)
    return palette, [lookup[p] for p in pixels]


def mirror_lower_half(image):
    """Makes the lower half of a picture the mirror image of its upper half, so
    that a needle is exactly symmetric about its middle line whatever the
    rasteriser does with edges."""
    w, h = image.size
    top = image.crop((0, 0, w, h // 2))
    image.paste(top.transpose(Image.Transpose.FLIP_TOP_BOTTOM), (0, h - h // 2))


def cutout(canvas, shape_mask):
    """Reduces a shape drawn over the see-through black to solid pixels: a
    pixel the shape covers less than EDGE_THRESHOLD stays pure black, every
    other one has the shape's own colour, with no black mixed in."""
    return solid.reduce(canvas.image, SUPERSAMPLE, shape_mask, EDGE_THRESHOLD)


# ----------------------------------------------------------------------------
# The dial.

def unwrapped_angles():
    """Angle of each dial table point seen from the pivot, in degrees clockwise
    from straight up, increasing with the value."""
    out, last = [], None
    for _, x, y in DIAL_TABLE:
        a = math.degrees(math.atan2(x - PIVOT[0], -(y - PIVOT[1])))
        while last is not None and a < last:
            a += 360.0
        out.append(a)
        last = a
    return out


def angle_of(knots):
    """Needle angle for a speed, interpolated by value between table points."""
    angles = unwrapped_angles()
    for (v0, _, _), (v1, _, _), a0, a1 in zip(DIAL_TABLE, DIAL_TABLE[1:], angles, angles[1:]):
        if v0 <= knots <= v1:
            return a0 + (a1 - a0) * (knots - v0) / (v1 - v0)
    raise ValueError(knots)


def direction(angle):
    a = math.radians(angle)
    return math.sin(a), -math.cos(a)


def graduations():
    """(knots, kind) of every mark; the numbered ones are the table's values."""
    numbered = {v for v, _, _ in DIAL_TABLE}
    marks = []
    for v in range(60, 201, 10):
        marks.append((v, MARK_LONG if v in numbered else MARK_SHORT))
    for v in range(225, 701, 25):
        if v in numbered:
            kind = MARK_LONG
        elif v % 50 == 0:
            kind = MARK_MEDIUM
        else:
            kind = MARK_SHORT
        marks.append((v, kind))
    return marks


def radial_bar(cx, cy, angle, r0, r1, width):
    ux, uy = direction(angle)
    px, py = -uy * width / 2, ux * width / 2
    return [(cx + ux * r0 + px, cy + uy * r0 + py), (cx + ux * r1 + px, cy + uy * r1 + py),
            (cx + ux * r1 - px, cy + uy * r1 - py), (cx + ux * r0 - px, cy + uy * r0 - py)]


def draw_panel(canvas):
    """The square navy case, darkening towards its edges and corners."""
    small = Image.new("RGB", (DIAL_SIZE, DIAL_SIZE))
    cx, cy = PIVOT[0] + 0.5, PIVOT[1] + 0.5
    data = []
    for y in range(DIAL_SIZE):
        for x in range(DIAL_SIZE):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy) / 128.0
            edge = min(x, y, DIAL_SIZE - 1 - x, DIAL_SIZE - 1 - y)
            f = 1.0 - 0.45 * max(0.0, d - 0.55) / 0.45
            if edge < 2:
                f *= 0.55 if edge == 0 else 0.8
            data.append(shade(NAVY, min(1.0, f)))
    small.putdata(data)
    canvas.image.paste(small.resize(canvas.image.size, Image.Resampling.NEAREST))


def draw_bezel(canvas):
    cx, cy = PIVOT[0] + 0.5, PIVOT[1] + 0.5

    def metal(angle):
        # Lit from the upper left: brightest at 315 degrees, darkest opposite.
        t = (1 + math.cos(math.radians(angle - 315))) / 2
        return mix((14, 18, 24), (62, 70, 80), t)

    def lip(angle):
        t = (1 + math.cos(math.radians(angle - 135))) / 2
        return mix((10, 13, 17), (44, 50, 58), t)

    shadow = disc_mask(canvas, cx, cy + 0.6, BEZEL_RADIUS + 1.2, BEZEL_RADIUS - 1)
    canvas.paint((3, 6, 9), shadow)
    canvas.paint_image(angular_layer(canvas, cx, cy, metal),
                       disc_mask(canvas, cx, cy, BEZEL_RADIUS, FACE_RADIUS + 1.0))
    canvas.paint_image(angular_layer(canvas, cx, cy, lip),
                       disc_mask(canvas, cx, cy, FACE_RADIUS + 1.0, FACE_RADIUS))
    canvas.paint(FACE, disc_mask(canvas, cx, cy, FACE_RADIUS))


def draw_graduations(canvas):
    cx, cy = PIVOT[0] + 0.5, PIVOT[1] + 0.5
    m = canvas.mask()
    d = ImageDraw.Draw(m)
    for knots, (r0, r1, width) in graduations():
        d.polygon(ss(radial_bar(cx, cy, angle_of(knots), r0, r1, width)), fill=255)
    canvas.paint(WHITE, m)


def numeral_placements(font):
    """(text, centre) of each numeral: on the ray through its table point,
    pushed in until its ink box stays inside NUMERAL_RADIUS."""
    cx, cy = PIVOT[0] + 0.5, PIVOT[1] + 0.5
    out = []
    for knots, _, _ in DIAL_TABLE:
        text = str(knots)
        w, h = (n / SUPERSAMPLE for n in text_ink(font, text, NUMERAL_STROKE).size)
        ux, uy = direction(angle_of(knots))
        # Distance from the ink box's centre to its corner furthest out along u.
        reach = abs(ux) * w / 2 + abs(uy) * h / 2
        r = NUMERAL_RADIUS - reach
        out.append((text, (cx + ux * r, cy + uy * r)))
    return out


def draw_numerals(canvas):
    probe = load_font(NUMERAL_FONT, 100)
    digit_height = probe.getbbox("0")[3] - probe.getbbox("0")[1]
    font = load_font(NUMERAL_FONT, round(100 * NUMERAL_HEIGHT * SUPERSAMPLE / digit_height))
    boxes = []
    for text, centre in numeral_placements(font):
        m, ink = text_mask(canvas, font, text, centre=centre, stroke=NUMERAL_STROKE)
        canvas.paint(WHITE, m)
        boxes.append((text, ink))
    check_numeral_layout(boxes)


def check_numeral_layout(boxes):
    """Stops if a numeral touches another one or a window with its rim."""
    def gap(a, b):
        return max(b[0] - a[2], a[0] - b[2], b[1] - a[3], a[1] - b[3])

    windows = [(x0 - 2, y0 - 2, x1 + 3, y1 + 3) for x0, y0, x1, y1 in [MACH_WINDOW] + EMPTY_WINDOWS]
    for i, (text, box) in enumerate(boxes):
        for w in windows:
            if gap(box, w) < 1.0:
                sys.exit(f"airspeed.py: numeral {text} touches a window")
        for other, box2 in boxes[i + 1:]:
            if gap(box, box2) < 1.0:
                sys.exit(f"airspeed.py: numerals {text} and {other} touch")


def draw_window(canvas, x0, y0, x1, y1):
    """A recessed window: a dark rim, a light lower-right edge, and the
    near-black opening on whole pixels x0..x1, y0..y1."""
    canvas.paint((28, 33, 40), rect_mask(canvas, x0 - 2, y0 - 2, x1 + 2, y1 + 2))
    canvas.paint((70, 78, 88), rect_mask(canvas, x0 - 1, y0 - 1, x1 + 1, y1 + 1))
    canvas.paint((2, 4, 6), rect_mask(canvas, x0 - 1, y0 - 1, x1, y1))
    canvas.paint(WINDOW, rect_mask(canvas, x0, y0, x1, y1))


def fitted_font(path, text, height):
    """The font at the size whose ink of text is height final pixels tall."""
    probe = load_font(path, 100)
    b = probe.getbbox(text)
    size = 100 * height * SUPERSAMPLE / (b[3] - b[1])
    # Rounding the size may overshoot; step down until the ink fits.
    size = math.floor(size)
    while True:
        font = load_font(path, size)
        if text_ink(font, text).size[1] <= height * SUPERSAMPLE:
            return font
        size -= 1


def draw_labels(canvas):
    """MACH in white capitals on exactly the label rows, centred under the
    readout's box, and the KNOTS legend below the hub."""
    top, bottom = MACH_LABEL_ROWS
    font = fitted_font(LABEL_FONT, "MACH", bottom + 1 - top)
    m, _ = text_mask(canvas, font, "MACH", top_centre=(MACH_READOUT_CENTRE, top))
    canvas.paint(WHITE, m)
    font = fitted_font(LABEL_FONT, "KNOTS", KNOTS_LABEL_HEIGHT)
    m, _ = text_mask(canvas, font, "KNOTS", top_centre=(PIVOT[0] + 0.5, KNOTS_LABEL_TOP))
    canvas.paint(WHITE, m)


def draw_screw(canvas, x, y):
    """A slotted screw head, lit from the upper left like the bezel."""
    cx, cy = x + 0.5, y + 0.5
    s = SUPERSAMPLE
    canvas.paint((2, 4, 7), disc_mask(canvas, cx + 0.3, cy + 0.5, 6.2))
    # Stripes of constant x + y, light at the upper left, dark at the lower right.
    head = Image.new("RGB", canvas.image.size)
    d = ImageDraw.Draw(head)
    for k in range(-9 * s, 9 * s + 1):
        c = mix((160, 166, 174), (38, 42, 48), (k + 9 * s) / (18 * s))
        d.line([((cx - 10) * s, (cy + 10) * s + k), ((cx + 10) * s, (cy - 10) * s + k)],
               fill=c, width=2)
    canvas.paint_image(head, disc_mask(canvas, cx, cy, 5.5))
    canvas.paint((22, 25, 30), disc_mask(canvas, cx, cy, 5.5, 4.9))
    canvas.paint((10, 12, 15), polygon_mask(canvas, radial_bar(cx, cy, 60, -5.0, 5.0, 1.3)))


def triangle(cx, cy, pointing_left, size):
    """A triangle about its centroid, pointing left or right."""
    apex, back, half = -0.65 * size, 0.35 * size, 0.58 * size
    if not pointing_left:
        apex, back = -apex, -back
    return [(cx + apex, cy), (cx + back, cy - half), (cx + back, cy + half)]


def hollow_triangle_mask(canvas, points, width):
    """Outline of a triangle, `width` thick inside its edges."""
    # Shrink about the incentre by the line width.
    (ax, ay), (bx, by), (qx, qy) = points
    la = math.hypot(bx - qx, by - qy)
    lb = math.hypot(ax - qx, ay - qy)
    lc = math.hypot(ax - bx, ay - by)
    per = la + lb + lc
    ix, iy = (la * ax + lb * bx + lc * qx) / per, (la * ay + lb * by + lc * qy) / per
    area = abs((bx - ax) * (qy - ay) - (qx - ax) * (by - ay)) / 2
    r = 2 * area / per
    k = (r - width) / r
    inner = [(ix + (x - ix) * k, iy + (y - iy) * k) for x, y in points]
    m = polygon_mask(canvas, points)
    ImageDraw.Draw(m).polygon(ss(inner), fill=0)
    return m


def draw_knob(canvas, x, y, colour, pointing_left):
    cx, cy = x + 0.5, y + 0.5
    ring_outer = KNOB_RING_DIAMETER / 2
    # Shadow, then a knurled grey body around the ring.
    canvas.paint((2, 4, 7), disc_mask(canvas, cx + 0.4, cy + 0.8, 14.6))
    teeth = []
    n = 28
    for i in range(2 * n):
        a = math.pi * i / n
        r = 14.3 if i % 2 == 0 else 13.3
        teeth.append((cx + r * math.cos(a), cy + r * math.sin(a)))

    def body(angle):
        t = (1 + math.cos(math.radians(angle - 315))) / 2
        return mix((34, 37, 42), (118, 124, 132), t)

    canvas.paint_image(angular_layer(canvas, cx, cy, body), polygon_mask(canvas, teeth))
    canvas.paint((16, 18, 22), disc_mask(canvas, cx, cy, ring_outer + 0.7))
    canvas.paint(WHITE, disc_mask(canvas, cx, cy, ring_outer, ring_outer - 1.8))
    canvas.paint((20, 23, 28), disc_mask(canvas, cx, cy, ring_outer - 1.8))
    canvas.paint(colour, hollow_triangle_mask(canvas, triangle(cx, cy, pointing_left, 10.0), 1.7))


def draw_dial():
    canvas = Canvas(DIAL_SIZE, DIAL_SIZE, NAVY)
    draw_panel(canvas)
    draw_bezel(canvas)
    draw_graduations(canvas)
    draw_numerals(canvas)
    draw_window(canvas, *MACH_WINDOW)
    for w in EMPTY_WINDOWS:
        draw_window(canvas, *w)
    draw_labels(canvas)
    for x, y in SCREW_CENTRES:
        draw_screw(canvas, x, y)
    draw_knob(canvas, *KNOB_CENTRES[0], ORANGE, True)
    draw_knob(canvas, *KNOB_CENTRES[1], YELLOW, False)
    rgb = canvas.reduced()
    return palettise(rgb, {0: WHITE, 1: NAVY, 2: FACE, 3: WINDOW, 4: ORANGE, 5: YELLOW})


# ----------------------------------------------------------------------------
# The needle and the markers.

def draw_needle():
    w, h = NEEDLE_SIZE
    canvas = Canvas(w, h, BLACK)
    shape = canvas.mask()
    cy = 5.5
    shaft = rect_mask(canvas, 8, 4, 22, 6)
    lozenge = polygon_mask(canvas, [(54.5, cy), (62.0, cy - 3.0), (80.0, cy), (62.0, cy + 3.0)])
    hub = disc_mask(canvas, 5.5, cy, 5.5)
    for m in (shaft, lozenge, hub):
        shape.paste(255, (0, 0), m)
    canvas.paint(WHITE, shaft)
    canvas.paint(WHITE, lozenge)
    canvas.paint((96, 96, 96), hub)
    canvas.paint((152, 152, 152), disc_mask(canvas, 5.5, cy, 4.4))
    canvas.paint((120, 120, 120), disc_mask(canvas, 5.5, cy, 2.6))
    canvas.paint((56, 56, 56), disc_mask(canvas, 5.5, cy, 1.2))
    mirror_lower_half(canvas.image)
    mirror_lower_half(shape)
    rgb = cutout(canvas, shape)
    return palettise(rgb, {0: WHITE, NEEDLE_TRANSPARENT: BLACK}, NEEDLE_TRANSPARENT)


def draw_marker(colour):
    w, h = MARKER_SIZE
    canvas = Canvas(w, h, BLACK)
    # The base corners lie beyond the bitmap so that column 10 is covered whole.
    shape = polygon_mask(canvas, [(11.0, -1.0), (11.0, 13.0), (-0.6, 6.0)])
    mirror_lower_half(shape)
    canvas.paint(colour, shape)
    rgb = cutout(canvas, shape)
    return palettise(rgb, {0: WHITE, 1: colour, MARKER_TRANSPARENT: BLACK}, MARKER_TRANSPARENT)


def main(argv):
    if len(argv) > 2:
        sys.exit("usage: airspeed.py [output folder]")
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = argv[1] if len(argv) == 2 else os.path.join(root, "airspeed", "bitmaps")
    os.makedirs(out, exist_ok=True)
    jobs = [
        ("dial.bmp", (DIAL_SIZE, DIAL_SIZE), draw_dial),
        ("needle.bmp", NEEDLE_SIZE, draw_needle),
        ("marker_orange.bmp", MARKER_SIZE, lambda: draw_marker(ORANGE)),
        ("marker_yellow.bmp", MARKER_SIZE, lambda: draw_marker(YELLOW)),
    ]
    for name, (w, h), draw in jobs:
        palette, pixels = draw()
        dib.write(os.path.join(out, name), w, h, palette, pixels)


if __name__ == "__main__":
    main(sys.argv)
