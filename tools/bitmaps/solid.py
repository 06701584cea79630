"""Reducing a supersampled shape over the see-through black to solid pixels.

A needle or marker bitmap is drawn over pure black, the colour the
simulator leaves out. A plain box filter would mix the black into every
edge pixel, and over the dial those pixels would show as a dark fringe.
Here a pixel is either left out (pure black, when the shape covers less
than `threshold` of it) or shows the shape's own colour there: the average
of the covered samples only, never of the black around them.
"""

from PIL import Image

BLACK = (0, 0, 0)


def reduce(image, factor, covered, threshold):
    """Returns `image` (RGB, `factor` times the final size) reduced to its
    final size. covered: an "L" mask of the same size, non-zero where the
    shape is, or None to count every sample that is not pure black.
    """
    w, h = image.size[0] // factor, image.size[1] // factor
    colours = image.load()
    mask = covered.load() if covered is not None else None
    out = []
    need = threshold * factor * factor
    for y in range(h):
        for x in range(w):
            n = r = g = b = 0
            for sy in range(y * factor, (y + 1) * factor):
                for sx in range(x * factor, (x + 1) * factor):
                    c = colours[sx, sy]
                    inside = mask[sx, sy] != 0 if mask is not None else c != BLACK
                    if inside:
                        n += 1
                        r += c[0]
                        g += c[1]
                        b += c[2]
            if n == 0 or n < need:
                out.append(BLACK)
            else:
                out.append(((2 * r + n) // (2 * n), (2 * g + n) // (2 * n), (2 * b + n) // (2 * n)))
    result = Image.new("RGB", (w, h))
    result.putdata(out)
    return result

