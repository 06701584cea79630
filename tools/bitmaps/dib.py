"""Reading and writing 8-bit palettised Windows bitmaps.

The gauges carry their pictures as device-independent bitmaps: a 40-byte
information header, a full 256-entry palette and uncompressed pixel rows
stored bottom-up, each row padded to a multiple of four bytes. A `.bmp`
file is that resource preceded by the 14-byte file header, which the
resource compiler strips again.
"""

import struct

FILE_HEADER_SIZE = 14
INFO_HEADER_SIZE = 40
PALETTE_ENTRIES = 256


def row_stride(width):
    return (width + 3) & ~3


def resource_size(width, height):
    """Size of the bitmap resource as stored in a module (no file header)."""
    return INFO_HEADER_SIZE + 4 * PALETTE_ENTRIES + row_stride(width) * height


def encode(width, height, palette, pixels):
    """Returns the bytes of a .bmp file.

    palette: 256 (r, g, b) tuples. pixels: width * height palette indices,
    top row first (the file stores them bottom-up).
    """
    if len(palette) != PALETTE_ENTRIES:
        raise ValueError(f"palette has {len(palette)} entries, needs {PALETTE_ENTRIES}")
    if len(pixels) != width * height:
        raise ValueError(f"{len(pixels)} pixels for a {width} by {height} bitmap")
    stride = row_stride(width)
    image_size = stride * height
    offset = FILE_HEADER_SIZE + INFO_HEADER_SIZE + 4 * PALETTE_ENTRIES
    out = bytearray()
    out += struct.pack("<2sIHHI", b"BM", offset + image_size, 0, 0, offset)
    out += struct.pack("<IiiHHIIiiII", INFO_HEADER_SIZE, width, height, 1, 8, 0,
                       image_size, 2835, 2835, PALETTE_ENTRIES, 0)
    for r, g, b in palette:
        out += bytes((b, g, r, 0))
    pad = bytes(stride - width)
    for y in range(height - 1, -1, -1):
        out += bytes(pixels[y * width:(y + 1) * width]) + pad
    return bytes(out)


def decode(data):
    """Parses a .bmp file or a bitmap resource written by encode().

    Returns (width, height, palette, pixels) with pixels top row first.
    """
    if data[:2] == b"BM":
        data = data[FILE_HEADER_SIZE:]
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 0)
    if size != INFO_HEADER_SIZE or planes != 1 or bits != 8 or compression != 0 or height <= 0:
        raise ValueError("not an uncompressed bottom-up 8-bit bitmap with a 40-byte header")
    colours = struct.unpack_from("<I", data, 32)[0] or PALETTE_ENTRIES
    palette = []
    for i in range(colours):
        b, g, r, _ = data[INFO_HEADER_SIZE + 4 * i:INFO_HEADER_SIZE + 4 * i + 4]
        palette.append((r, g, b))
    start = INFO_HEADER_SIZE + 4 * colours
    stride = row_stride(width)
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        row = start + y * stride
        pixels += data[row:row + width]
    return width, height, palette, bytes(pixels)


def write(path, width, height, palette, pixels):
    with open(path, "wb") as f:
        f.write(encode(width, height, palette, pixels))
