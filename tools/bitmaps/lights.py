#!/usr/bin/python3
"""Draws the bitmaps of the two warning-light gauges.

Each light is a round panel lamp of 64 by 64 pixels and carries two bitmaps:

  <name>_unlit.bmp (resource 4096): the background. A grey metal bezel ring
      that touches the square's edges, black corners, and inside the ring a
      dark red glass dome, lighter towards the top, with the legend in heavy
      capitals across the middle.
  <name>_lit.bmp (resource 8192): the lamp. A flat disc in the lit colour that
      fills the bezel's opening, with the legend in the same place and size.
      Every pixel outside the disc is pure black, palette entry 0, which the
      panel treats as see-through.

Usage: lights.py [output folder]   (default: lights/bitmaps of this repository)

Everything is drawn at eight times the final size and reduced by averaging,
so edges are anti-aliased. The palettes are built here: entry 0 is black and
no other entry is, the legend and lit colours get entries of their own that
only fully covered pixels use, and the remaining colours are reduced by a
median cut without dithering. Running the script twice gives identical files.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dib  # noqa: E402

SIZE = 64
SS = 8                      # supersampling factor
BIG = SIZE * SS

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BLACK = (0, 0, 0)

# Geometry in bitmap pixels, continuous coordinates: (0, 0) is the top left
# corner of the top left pixel, pixel (c, r) covers [c, c+1) x [r, r+1).
BEZEL_CENTRE = (32.0, 32.0)
BEZEL_RADIUS = 32.0         # the ring touches all four edges
# The bezel's opening, which the lit disc fills: columns 6 to 58, rows 4 to 58.
OPENING_BOX = (6, 4, 59, 59)
OPENING_CENTRE = ((OPENING_BOX[0] + OPENING_BOX[2]) / 2, (OPENING_BOX[1] + OPENING_BOX[3]) / 2)
OPENING_RADII = ((OPENING_BOX[2] - OPENING_BOX[0]) / 2, (OPENING_BOX[3] - OPENING_BOX[1]) / 2)
# The legend's ink box, centred on the opening: columns 14 to 50, rows 24 to 38.
LEGEND_BOX = (14, 24, 51, 39)
# A pixel belongs to a round shape (the bezel, the lit disc) when at least this
# share of its area, out of 255, lies inside it; the others are pure black.
MIN_COVERAGE = 32

LIGHTS = [
    # file prefix, legend, lit colour, legend colour unlit, legend colour lit
    ("rev", "REV", (255, 173, 0), (16, 0, 0), (8, 0, 0)),
    ("gen", "GEN", (255, 0, 0), (33, 33, 33), (24, 24, 24)),
]

def _unit(x, y, z):
    n = math.sqrt(x * x + y * y + z * z)
    return (x / n, y / n, z / n)


# Light falls from the upper left, in front of the panel (x right, y down, z out).
BEZEL_LIGHT = _unit(-0.45, -0.75, 0.6)
LENS_LIGHT = _unit(-0.25, -0.85, 0.45)
BEZEL_METAL = (178, 180, 186)
LENS_RED = (190, 26, 18)


def _half_way(light):
    return _unit(light[0], light[1], light[2] + 1.0)


BEZEL_HALF = _half_way(BEZEL_LIGHT)
LENS_HALF = _half_way(LENS_LIGHT)


def _clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v + 0.5)


def _opening_radius(x, y):
    """Normalised elliptic radius of (x, y) about the opening: 1 on its rim."""
    return math.hypot((x - OPENING_CENTRE[0]) / OPENING_RADII[0],
                      (y - OPENING_CENTRE[1]) / OPENING_RADII[1])


def _inside_disc(x, y):
    return _opening_radius(x, y) < 1.0


def _inside_bezel(x, y):
    return math.hypot(x - BEZEL_CENTRE[0], y - BEZEL_CENTRE[1]) < BEZEL_RADIUS


def _bezel_colour(x, y):
    """A rounded metal ring: shaded by the normal of its half-round section."""
    outer = BEZEL_RADIUS - math.hypot(x - BEZEL_CENTRE[0], y - BEZEL_CENTRE[1])
    inner = (_opening_radius(x, y) - 1.0) * (OPENING_RADII[0] + OPENING_RADII[1]) / 2
    t = outer / (outer + inner) if outer + inner > 0 else 0.5   # 0 outside, 1 at the lens
    # A flattened crown: the section is steep near its edges and level in between.
    phi = math.pi * (0.5 + 0.5 * math.copysign(abs(2 * t - 1) ** 2.2, 2 * t - 1))
    cx = (BEZEL_CENTRE[0] + OPENING_CENTRE[0]) / 2
    cy = (BEZEL_CENTRE[1] + OPENING_CENTRE[1]) / 2
    d = math.hypot(x - cx, y - cy) or 1.0
    nr, nz = math.cos(phi), math.sin(phi)
    n = (nr * (x - cx) / d, nr * (y - cy) / d, nz)
    diffuse = max(0.0, sum(a * b for a, b in zip(n, BEZEL_LIGHT)))
    specular = max(0.0, sum(a * b for a, b in zip(n, BEZEL_HALF))) ** 24
    # The lens throws a little shadow on the bezel's inner lip.
    lip = 1.0 - 0.35 * max(0.0, (t - 0.85) / 0.15)
    # Polished metal mirrors the bright side of the room: lighter towards the light.
    sheen = 0.85 + 0.3 * ((x - cx) * BEZEL_LIGHT[0] + (y - cy) * BEZEL_LIGHT[1]) / d
    k = (0.3 + 0.7 * diffuse) * lip * sheen
    return tuple(_clamp(c * k + 150 * specular) for c in BEZEL_METAL)


def _lens_colour(x, y):
    """The unlit glass dome: a shallow spherical cap lit from above."""
    ex = (x - OPENING_CENTRE[0]) / OPENING_RADII[0]
    ey = (y - OPENING_CENTRE[1]) / OPENING_RADII[1]
    e2 = min(1.0, ex * ex + ey * ey)
    s = math.sin(math.radians(55))                 # slope of the cap at its rim
    n = (ex * s, ey * s, math.sqrt(1.0 - e2 * s * s))
    diffuse = max(0.0, sum(a * b for a, b in zip(n, LENS_LIGHT)))
    facing = max(0.0, sum(a * b for a, b in zip(n, LENS_HALF)))
    specular = 0.95 * facing ** 260 + 0.12 * facing ** 14    # the glint and its glow
    # The bezel shades the rim of the glass.
    rim = math.sqrt(e2)
    shade = 1.0 - 0.45 * max(0.0, (rim - 0.82) / 0.18) ** 1.5
    k = (0.28 + 0.72 * diffuse) * shade
    return tuple(_clamp(c * k + 235 * specular * (1.0 if i == 0 else 0.82))
                 for i, c in enumerate(LENS_RED))


def _field(fn):
    """Evaluates fn at the centre of every supersampled pixel, top row first."""
    out = []
    for j in range(BIG):
        y = (j + 0.5) / SS
        for i in range(BIG):
            out.append(fn((i + 0.5) / SS, y))
    return out


def _load_font(size):
    if not os.path.isfile(FONT):
        sys.exit(f"lights.py: font file {FONT} is missing (Debian package fonts-dejavu-core)")
    return ImageFont.truetype(FONT, size)


def _legend_mask(text):
    """Coverage of the legend at the supersampled size, ink filling LEGEND_BOX."""
    font = _load_font(240)
    stroke = 6                          # thickens DejaVu Bold into heavy block capitals
    w, h = 240 * len(text) + 4 * stroke, 320
    glyphs = Image.new("L", (w, h), 0)
    ImageDraw.Draw(glyphs).text((2 * stroke, 2 * stroke), text, font=font, fill=255,
                                stroke_width=stroke, stroke_fill=255)
    glyphs = glyphs.crop(glyphs.getbbox())
    x0, y0, x1, y1 = (v * SS for v in LEGEND_BOX)
    glyphs = glyphs.resize((x1 - x0, y1 - y0), Image.LANCZOS)
    mask = Image.new("L", (BIG, BIG), 0)
    mask.paste(glyphs, (x0, y0))
    return mask


def _shape_mask(inside):
    mask = Image.new("L", (BIG, BIG))
    mask.putdata([255 if v else 0 for v in _field(inside)])
    return mask


def _rgb(colours):
    img = Image.new("RGB", (BIG, BIG))
    img.putdata(colours)
    return img


def _solid(colour):
    return Image.new("RGB", (BIG, BIG), colour)


class Scene:
    """The layers shared by every light, at the supersampled size."""

    def __init__(self):
        self.bezel_mask = _shape_mask(_inside_bezel)
        self.disc_mask = _shape_mask(_inside_disc)
        self.bezel = _rgb(_field(_bezel_colour))
        self.lens = _rgb(_field(_lens_colour))
        self.bezel_cover = self.bezel_mask.reduce(SS)
        self.disc_cover = self.disc_mask.reduce(SS)


def draw_unlit(scene, legend, ink):
    """Returns the supersampled RGB picture, its 64 by 64 reduction and the
    pixels bound to exact colours."""
    big = Image.composite(scene.bezel, _solid(BLACK), scene.bezel_mask)
    big = Image.composite(scene.lens, big, scene.disc_mask)
    big = Image.composite(_solid(ink), big, legend)
    legend_cover = legend.reduce(SS)
    exact = {}
    for p, (b, l) in enumerate(zip(scene.bezel_cover.getdata(), legend_cover.getdata())):
        if b < MIN_COVERAGE:
            exact[p] = BLACK
        elif l == 255:
            exact[p] = ink
    return big, big.reduce(SS), exact


def draw_lit(scene, legend, lit, ink, unlit_big):
    """The lit disc over the unlit picture, so its rim blends into the bezel."""
    img = Image.composite(_solid(lit), unlit_big, scene.disc_mask)
    img = Image.composite(_solid(ink), img, legend)
    small = img.reduce(SS)
    legend_cover = legend.reduce(SS)
    exact = {}
    for p, (d, l) in enumerate(zip(scene.disc_cover.getdata(), legend_cover.getdata())):
        if d < MIN_COVERAGE:
            exact[p] = BLACK
        elif l == 255:
            exact[p] = ink
        elif d == 255 and l == 0:
            exact[p] = lit
    return small, exact


def _median_cut(counts, budget):
    """Groups the colours of counts {rgb: pixels} into at most budget boxes."""
    boxes = [sorted(counts.items())]
    weights = (3, 4, 2)
    while len(boxes) < budget:
        best, best_score, best_channel = None, 0, 0
        for b, box in enumerate(boxes):
            if len(box) < 2:
                continue
            spans = [(max(c[0][k] for c in box) - min(c[0][k] for c in box)) * weights[k]
                     for k in range(3)]
            channel = max(range(3), key=lambda k: spans[k])
            score = spans[channel] * math.sqrt(sum(n for _, n in box))
            if score > best_score:
                best, best_score, best_channel = b, score, channel
        if best is None:
            break
        box = sorted(boxes[best], key=lambda c: (c[0][best_channel], c[0]))
        total = sum(n for _, n in box)
        run, cut = 0, 1
        for cut in range(1, len(box)):
            run += box[cut - 1][1]
            if 2 * run >= total:
                break
        boxes[best:best + 1] = [box[:cut], box[cut:]]
    return boxes


def _mean(box):
    total = sum(n for _, n in box)
    return tuple(int(sum(c[k] * n for c, n in box) / total + 0.5) for k in range(3))


def _free_colour(colour, taken):
    """colour, or the nearest colour to it that is neither black nor taken."""
    if colour not in taken and colour != BLACK:
        return colour
    for d in range(1, 256):
        for k in range(3):
            for sign in (1, -1):
                c = list(colour)
                c[k] += sign * d
                c = tuple(c)
                if 0 <= c[k] <= 255 and c not in taken and c != BLACK:
                    return c
    raise ValueError("no free colour")


def palettise(small, exact):
    """Maps the RGB picture to a 256-entry palette.

    Entry 0 is black; each exact colour comes next, used only by the pixels
    bound to it; every other pixel goes to a median-cut entry that is neither
    black nor one of the exact colours.
    """
    rgb = list(small.getdata())
    palette = [BLACK]
    for colour in sorted(set(exact.values()) - {BLACK}):
        palette.append(colour)
    index = {c: i for i, c in enumerate(palette)}
    free = {}
    for p, colour in enumerate(rgb):
        if p not in exact:
            free[colour] = free.get(colour, 0) + 1
    boxes = _median_cut(free, 256 - len(palette))
    taken = set(palette)
    entries = []
    for box in boxes:
        colour = _free_colour(_mean(box), taken)
        taken.add(colour)
        entries.append((colour, box))
    entries.sort(key=lambda e: (sum(e[0]), e[0]))
    box_of = {}
    for colour, box in entries:
        for c, _ in box:
            box_of[c] = len(palette)
        palette.append(colour)
    pixels = bytes(index[exact[p]] if p in exact else box_of[c] for p, c in enumerate(rgb))
    palette += [(255, 255, 255)] * (256 - len(palette))
    return palette, pixels


def render_all():
    """Returns {file name: (palette, pixels)} for every bitmap of both lights."""
    scene = Scene()
    out = {}
    for name, text, lit, ink_unlit, ink_lit in LIGHTS:
        legend = _legend_mask(text)
        unlit_big, unlit_small, unlit_exact = draw_unlit(scene, legend, ink_unlit)
        out[f"{name}_unlit.bmp"] = palettise(unlit_small, unlit_exact)
        lit_small, lit_exact = draw_lit(scene, legend, lit, ink_lit, unlit_big)
        out[f"{name}_lit.bmp"] = palettise(lit_small, lit_exact)
    return out


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = argv[1] if len(argv) > 1 else os.path.join(root, "lights", "bitmaps")
    os.makedirs(folder, exist_ok=True)
    for file_name, (palette, pixels) in sorted(render_all().items()):
        dib.write(os.path.join(folder, file_name), SIZE, SIZE, palette, pixels)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
