#!/usr/bin/python3
"""Draws the bitmaps of the turbine inlet temperature gauge "Bremil.tit".

    /usr/bin/python3 tools/bitmaps/tit.py [OUTPUT_FOLDER]

writes dial.bmp (resource 4096, 302x302), needle.bmp (8192, 112x25) and
dial_small.bmp (4144, 129x129) into OUTPUT_FOLDER, by default tit/bitmaps of
the repository this script lives in.

Everything is drawn in RGB at SS times the final size and box-filtered down,
which gives the dials anti-aliased edges; the needle, drawn over the
see-through black, keeps solid edges instead (each pixel the needle's own
colour or see-through, never a mix of the two). Then everything is mapped
onto a palette built here from
fixed entries (pure black at index 0 and the instrument's flat colours) plus
a median cut of the remaining shades. Pure black is reserved for index 0 and
for the see-through area: the corners outside the bezel and everything
around the needle. No dithering, no random choices: two runs give the same
bytes.
"""

import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dib  # noqa: E402
import solid  # noqa: E402

SS = 8  # supersampling factor
# Share of a needle pixel the shape must cover to be drawn; the others stay
# see-through.
EDGE_THRESHOLD = 0.3

FONT_DIRS = ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation")
NUMERAL_FONT = "DejaVuSans-Bold.ttf"
LEGEND_FONT = "DejaVuSansCondensed-Bold.ttf"

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
FACE = (16, 16, 24)
GREEN = (16, 131, 65)
YELLOW = (246, 255, 41)
RED = (255, 0, 0)
PINK = (188, 129, 173)
NEEDLE_DARK = (8, 8, 8)
HUB = (0, 8, 8)

# Dial geometry, in pixels of the 302x302 bitmap.
DIAL_SIZE = 302
PIVOT = (151, 151)
# Needle calibration: the background pixel each hundred points at.
CALIBRATION = [
    (239, 144, 400.0),
    (210, 210, 500.0),
    (144, 234, 600.0),
    (84, 200, 700.0),
    (72, 130, 800.0),
    (117, 76, 900.0),
    (189, 74, 1000.0),
]
BEZEL_OUTER = 150.0
BEZEL_INNER = 123.0
FACE_RADIUS = 121.0
LONG_MARK = (81.0, 110.0)    # inner and outer radius; every calibration point lies on it
SHORT_MARK = (97.0, 110.0)
LONG_MARK_WIDTH = 3.0
SHORT_MARK_WIDTH = 1.6
BAND = (103.0, 109.0)        # coloured arc behind the outer part of the marks
BAND_RANGES = [(400, 900, GREEN), (900, 950, YELLOW), (950, 1000, RED)]
MINOR_STEP = 20              # degrees Celsius between short marks
NUMERAL_HEIGHT = 11.0        # digit height in pixels
NUMERAL_GAP = 5.0            # clearance between a numeral and the inner end of its mark
LEGEND_BOX = (175, 98, 245, 116)   # first and last column, first and last row of "TIT °C"
SCREWS = [((21, 21), 40.0), ((280, 21), 105.0), ((21, 280), 165.0), ((280, 280), 20.0)]
SCREW_RADIUS = 11.0
SMALL_SIZE = 129

# Needle geometry, in pixels of the 112x25 bitmap.
NEEDLE_W, NEEDLE_H = 112, 25
NEEDLE_PIVOT = (20, 12)
NEEDLE_HUB = (12, 12, 12)        # centre column, centre row, radius
SHAFT_TOP, SHAFT_BOTTOM = 5, 19  # first and last row
SHAFT_LEFT = 1
TAPER_START, TIP = 102, 109      # full height up to column TAPER_START, point at column TIP
DASHES = [(52, 58), (63, 80), (84, 97)]   # columns of the dark centre line
CENTRE_LINE_ROWS = (11, 13)
CROSS_BARS = [(63, 65), (95, 97)]
CROSS_BAR_ROWS = (7, 17)


def font(name, size):
    for folder in FONT_DIRS:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    sys.exit(f"tit.py: font {name} not found in {' or '.join(FONT_DIRS)} "
             "(install Debian's fonts-dejavu-core / fonts-liberation)")


# ---------------------------------------------------------------- geometry

def calibration_angles():
    """Angle of each calibration point seen from the pivot, in degrees,
    clockwise from three o'clock (rows grow downwards), increasing with value."""
    out = []
    prev = None
    for x, y, value in CALIBRATION:
        a = math.degrees(math.atan2(y - PIVOT[1], x - PIVOT[0]))
        while prev is not None and a < prev:
            a += 360.0
        out.append((value, a))
        prev = a
    return out


def value_angle(value):
    """Angle of a value, linear between neighbouring calibration points, as the
    needle is placed."""
    table = calibration_angles()
    for (v0, a0), (v1, a1) in zip(table, table[1:]):
        if value <= v1:
            return a0 + (a1 - a0) * (value - v0) / (v1 - v0)
    return table[-1][1]


def ss(v):
    """Supersampled coordinate of the pixel-grid coordinate v. PIL fills a
    shape up to and including the pixel of its far edge, so a shape reaches
    1/SS pixel further right and down than drawn; where a pixel boundary
    must be exact (the needle), the shape is clipped to it."""
    return v * SS


def polar(r, angle_deg, centre=PIVOT):
    """Supersampled coordinates of the point at radius r (pixels) and angle,
    measured from the centre of the pivot pixel."""
    t = math.radians(angle_deg)
    return (ss(centre[0] + 0.5 + r * math.cos(t)), ss(centre[1] + 0.5 + r * math.sin(t)))


def radial_bar(draw, angle, r0, r1, width, colour, centre=PIVOT):
    """Bar of the given width (pixels) along the ray at angle, from radius r0
    to r1 about the centre pixel."""
    t = math.radians(angle)
    nx, ny = -math.sin(t) * width / 2 * SS, math.cos(t) * width / 2 * SS
    a, b = polar(r0, angle, centre), polar(r1, angle, centre)
    draw.polygon([(a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny),
                  (b[0] - nx, b[1] - ny), (a[0] - nx, a[1] - ny)], fill=colour)


def arc_band(draw, a0, a1, r0, r1, colour):
    steps = max(2, int(abs(a1 - a0) * 4))
    outer = [polar(r1, a0 + (a1 - a0) * i / steps) for i in range(steps + 1)]
    inner = [polar(r0, a1 - (a1 - a0) * i / steps) for i in range(steps + 1)]
    draw.polygon(outer + inner, fill=colour)


def disc(draw, cx, cy, r, colour):
    """Disc about the centre of pixel (cx, cy); cx, cy, r in pixels."""
    x0, y0, x1, y1 = (ss(cx + 0.5 - r), ss(cy + 0.5 - r), ss(cx + 0.5 + r), ss(cy + 0.5 + r))
    draw.ellipse([x0, y0, x1, y1], fill=colour)


def mix(c0, c1, t):
    return tuple(round(a + (b - a) * t) for a, b in zip(c0, c1))


def shaded_disc(img, cx, cy, r, top, bottom):
    """Disc with a vertical gradient from colour top to colour bottom."""
    size = img.size
    mask = Image.new("L", size, 0)
    disc(ImageDraw.Draw(mask), cx, cy, r, 255)
    grad = Image.new("RGB", size)
    gd = ImageDraw.Draw(grad)
    y0, y1 = (cy + 0.5 - r) * SS, (cy + 0.5 + r) * SS
    for y in range(max(0, int(y0)), min(size[1], int(y1) + 1)):
        t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        gd.line([(0, y), (size[0], y)], fill=mix(top, bottom, t))
    img.paste(grad, (0, 0), mask)


# ---------------------------------------------------------------- dial

def draw_text_centred(draw, text, fnt, cx, cy, colour):
    """Draws text with the centre of its ink at supersampled (cx, cy)."""
    l, t, r, b = draw.textbbox((0, 0), text, font=fnt)
    draw.text((cx - (l + r) / 2, cy - (t + b) / 2), text, font=fnt, fill=colour)


def numeral_font():
    # Scale the face so that a digit is NUMERAL_HEIGHT pixels tall.
    probe = font(NUMERAL_FONT, 100 * SS)
    l, t, r, b = probe.getbbox("0")
    return font(NUMERAL_FONT, round(100 * SS * NUMERAL_HEIGHT * SS / (b - t)))


def numeral_box(fnt, draw, text, value, turn):
    """Pixel box (left, top, right, bottom) and supersampled centre of the
    numeral of value, turned by turn degrees from its mark and pulled inwards
    until its box clears the mark's inner end by NUMERAL_GAP."""
    l, t, r, b = draw.textbbox((0, 0), text, font=fnt)
    w, h = (r - l) / SS, (b - t) / SS
    angle = value_angle(value) + turn
    ca, sa = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    radius = LONG_MARK[0] - NUMERAL_GAP - (abs(ca) * w / 2 + abs(sa) * h / 2)
    cx, cy = polar(radius, angle)
    return (cx / SS - w / 2, cy / SS - h / 2, cx / SS + w / 2, cy / SS + h / 2), (cx, cy)


def draw_numerals(draw):
    fnt = numeral_font()
    c0, r0, c1, r1 = LEGEND_BOX
    g = NUMERAL_GAP

    def near_legend(box):
        return box[2] > c0 - g and box[0] < c1 + 1 + g and box[3] > r0 - g and box[1] < r1 + 1 + g

    for _, _, value in CALIBRATION:
        text = str(int(value))
        turn = 0.0
        box, centre = numeral_box(fnt, draw, text, value, turn)
        # The 1000 stands over the legend; move it counter-clockwise beside
        # its mark until it clears the legend by NUMERAL_GAP.
        while near_legend(box):
            turn -= 0.5
            box, centre = numeral_box(fnt, draw, text, value, turn)
        draw_text_centred(draw, text, fnt, *centre, WHITE)


def draw_legend(img):
    """ "TIT °C" with its ink filling LEGEND_BOX exactly."""
    c0, r0, c1, r1 = LEGEND_BOX
    box_w, box_h = (c1 + 1 - c0) * SS, (r1 + 1 - r0) * SS
    probe = font(LEGEND_FONT, 100 * SS)
    words = ["TIT", "°C"]
    tops = [probe.getbbox(w)[1] for w in words]
    bottoms = [probe.getbbox(w)[3] for w in words]
    size = round(100 * SS * box_h / (max(bottoms) - min(tops)))
    fnt = font(LEGEND_FONT, size)
    boxes = [fnt.getbbox(w) for w in words]
    top = min(b[1] for b in boxes)
    # Render into a layer first so the ink can be measured and fitted exactly.
    layer = Image.new("L", (box_w * 2, box_h * 2), 0)
    ld = ImageDraw.Draw(layer)
    ld.text((-boxes[0][0], -top), words[0], font=fnt, fill=255)
    right_w = boxes[1][2] - boxes[1][0]
    if box_w - right_w - (boxes[0][2] - boxes[0][0]) < SS:
        raise RuntimeError("legend does not fit its box")
    ld.text((box_w - right_w - boxes[1][0], -top), words[1], font=fnt, fill=255)
    ink = layer.getbbox()
    layer = layer.crop(ink).resize((box_w, box_h), Image.LANCZOS)
    white = Image.new("RGB", layer.size, WHITE)
    img.paste(white, (c0 * SS, r0 * SS), layer)


def draw_dial_supersampled():
    size = DIAL_SIZE * SS
    img = Image.new("RGB", (size, size), BLACK)
    draw = ImageDraw.Draw(img)
    cx, cy = PIVOT

    # Corner screws: domed heads with a slot, on the black corners.
    for (sx, sy), slot in SCREWS:
        disc(draw, sx, sy, SCREW_RADIUS + 1.0, (22, 22, 24))
        shaded_disc(img, sx, sy, SCREW_RADIUS, (150, 150, 156), (58, 58, 62))
        shaded_disc(img, sx, sy, SCREW_RADIUS - 2.0, (104, 104, 110), (128, 128, 134))
        radial_bar(draw, slot, -(SCREW_RADIUS - 1.5), SCREW_RADIUS - 1.5, 2.4, (20, 20, 22),
                   centre=(sx, sy))

    # Bezel: dark rim, a lit-from-above ring, a recessed inner lip, a shadow.
    disc(draw, cx, cy, BEZEL_OUTER, (24, 24, 27))
    shaded_disc(img, cx, cy, BEZEL_OUTER - 1.5, (96, 96, 102), (38, 38, 42))
    shaded_disc(img, cx, cy, BEZEL_INNER + 4.0, (34, 34, 38), (84, 84, 90))
    disc(draw, cx, cy, BEZEL_INNER, (6, 6, 10))
    disc(draw, cx, cy, FACE_RADIUS, FACE)

    for v0, v1, colour in BAND_RANGES:
        arc_band(draw, value_angle(v0), value_angle(v1), *BAND, colour)

    for v in range(400, 1001, MINOR_STEP):
        if v % 100 == 0:
            radial_bar(draw, value_angle(v), *LONG_MARK, LONG_MARK_WIDTH, WHITE)
        else:
            radial_bar(draw, value_angle(v), *SHORT_MARK, SHORT_MARK_WIDTH, WHITE)

    draw_numerals(draw)
    draw_legend(img)
    return img


# ---------------------------------------------------------------- needle

def needle_outline(inset):
    """The shaft's outline in pixel coordinates, shrunk by inset pixels: full
    height up to TAPER_START, then 45-degree flanks meeting at the point just
    right of column TIP on the middle row."""
    top, bottom = SHAFT_TOP + inset, SHAFT_BOTTOM + 1 - inset
    mid = (SHAFT_TOP + SHAFT_BOTTOM + 1) / 2
    # From the middle of column TAPER_START to the right edge of column TIP
    # the flanks fall by half the shaft's height: 45 degrees.
    assert TIP + 1 - (TAPER_START + 0.5) == mid - SHAFT_TOP
    point = TIP + 1 - inset * math.sqrt(2)
    return [(SHAFT_LEFT + inset, top), (point - (mid - top), top), (point, mid),
            (point - (bottom - mid), bottom), (SHAFT_LEFT + inset, bottom)]


def draw_needle_supersampled():
    img = Image.new("RGB", (NEEDLE_W * SS, NEEDLE_H * SS), BLACK)
    draw = ImageDraw.Draw(img)
    hx, hy, hr = NEEDLE_HUB
    disc(draw, hx, hy, hr, HUB)

    def shape(outline, clip):
        """Mask of the polygon outline, cut to the pixel rectangle clip
        (first and last column, first and last row)."""
        m = Image.new("L", img.size, 0)
        ImageDraw.Draw(m).polygon([(ss(x), ss(y)) for x, y in outline], fill=255)
        c0, r0, c1, r1 = clip
        box = Image.new("L", img.size, 0)
        ImageDraw.Draw(box).rectangle([c0 * SS, r0 * SS, (c1 + 1) * SS - 1, (r1 + 1) * SS - 1],
                                      fill=255)
        return ImageChops.multiply(m, box)

    img.paste(WHITE, (0, 0, *img.size),
              shape(needle_outline(0), (SHAFT_LEFT, SHAFT_TOP, TIP, SHAFT_BOTTOM)))
    # Inside the white outline: one-pixel rows of pink and white, pink on the
    # middle row so the pattern is the same on both sides.
    stripes = Image.new("RGB", img.size, WHITE)
    sd = ImageDraw.Draw(stripes)
    mid = (SHAFT_TOP + SHAFT_BOTTOM) // 2
    for row in range(SHAFT_TOP + 1, SHAFT_BOTTOM):
        if (row - mid) % 2 == 0:
            sd.rectangle([0, row * SS, img.size[0], (row + 1) * SS - 1], fill=PINK)
    img.paste(stripes, (0, 0),
              shape(needle_outline(1), (SHAFT_LEFT + 1, SHAFT_TOP + 1, TIP - 1, SHAFT_BOTTOM - 1)))

    def block(c0, c1, r0, r1):
        draw.rectangle([c0 * SS, r0 * SS, (c1 + 1) * SS - 1, (r1 + 1) * SS - 1], fill=NEEDLE_DARK)

    for c0, c1 in DASHES:
        block(c0, c1, *CENTRE_LINE_ROWS)
    for c0, c1 in CROSS_BARS:
        block(c0, c1, *CROSS_BAR_ROWS)
    return img


# ---------------------------------------------------------------- palette

def colour_counts(images):
    counts = {}
    for img in images:
        for c in img.getdata():
            counts[c] = counts.get(c, 0) + 1
    return counts


def median_cut(counts, n):
    """n representative colours of the weighted colour set counts, by
    repeatedly halving the box with the largest squared error at the weighted
    median of its widest channel."""
    def stats(items):
        total = sum(k for _, k in items)
        mean = [sum(c[i] * k for c, k in items) / total for i in range(3)]
        var = [sum((c[i] - mean[i]) ** 2 * k for c, k in items) for i in range(3)]
        return total, mean, var

    boxes = []

    def add(items):
        total, mean, var = stats(items)
        boxes.append((sum(var), items, mean, var, total))

    add(sorted(counts.items()))
    while len(boxes) < n:
        boxes.sort(key=lambda b: (-b[0], b[1][0][0]))
        err, items, mean, var, total = boxes[0]
        if err == 0 or len(items) < 2:
            break
        boxes.pop(0)
        ch = max(range(3), key=lambda i: (var[i], -i))
        items = sorted(items, key=lambda ck: (ck[0][ch], ck[0]))
        half, acc, cut = total / 2, 0, 1
        for i, (_, k) in enumerate(items[:-1]):
            acc += k
            cut = i + 1
            if acc >= half:
                break
        add(items[:cut])
        add(items[cut:])
    reps = []
    for _, items, mean, _, _ in boxes:
        c = tuple(min(255, max(0, round(m))) for m in mean)
        reps.append(c if c != BLACK else (1, 1, 1))
    return sorted(set(reps))


def build_palette(images, fixed):
    """256 entries: the fixed colours first (pure black at 0), then the
    remaining colours of the images, reduced by median cut where they do not
    fit. Only entry 0 is pure black."""
    assert fixed[0] == BLACK
    counts = colour_counts(images)
    rest = {c: k for c, k in counts.items() if c not in fixed}
    slots = dib.PALETTE_ENTRIES - len(fixed)
    extra = sorted(rest) if len(rest) <= slots else median_cut(rest, slots)
    palette = list(fixed) + [c for c in extra if c not in fixed]
    grey = 1
    while len(palette) < dib.PALETTE_ENTRIES:  # unused entries: distinct greys
        if (grey, grey, grey) not in palette:
            palette.append((grey, grey, grey))
        grey += 1
    return palette


def map_to_palette(img, palette):
    exact = {}
    for i, c in enumerate(palette):
        exact.setdefault(c, i)
    cache = dict(exact)
    out = bytearray()
    for c in img.getdata():
        i = cache.get(c)
        if i is None:
            i = min(range(len(palette)),
                    key=lambda j: (sum((a - b) ** 2 for a, b in zip(c, palette[j])), j))
            cache[c] = i
        out.append(i)
    return bytes(out)


# ---------------------------------------------------------------- output

def render():
    """Returns {file name: (width, height, palette, pixels)}."""
    big = draw_dial_supersampled()
    dial = big.reduce(SS)
    small = big.resize((SMALL_SIZE, SMALL_SIZE), Image.BOX)
    dial_palette = build_palette([dial, small], [BLACK, FACE, WHITE, GREEN, YELLOW, RED])

    needle = solid.reduce(draw_needle_supersampled(), SS, None, EDGE_THRESHOLD)
    needle_palette = build_palette([needle], [BLACK, WHITE, PINK, NEEDLE_DARK, HUB])

    return {
        "dial.bmp": (DIAL_SIZE, DIAL_SIZE, dial_palette, map_to_palette(dial, dial_palette)),
        "needle.bmp": (NEEDLE_W, NEEDLE_H, needle_palette, map_to_palette(needle, needle_palette)),
        "dial_small.bmp": (SMALL_SIZE, SMALL_SIZE, dial_palette,
                           map_to_palette(small, dial_palette)),
    }


def main(argv):
    if len(argv) > 2:
        sys.exit("usage: tit.py [OUTPUT_FOLDER]")
    out_dir = argv[1] if len(argv) == 2 else os.path.join(HERE, "..", "..", "tit", "bitmaps")
    os.makedirs(out_dir, exist_ok=True)
    for name, (w, h, palette, pixels) in render().items():
        dib.write(os.path.join(out_dir, name), w, h, palette, pixels)


if __name__ == "__main__":
    main(sys.argv)
