#!/usr/bin/python3
"""Gives a linked gauge module the section flags of its era's linkers.

    /usr/bin/python3 cmake/section_flags.py MODULE.gau

The loaders of Windows 95, 98 and NT 4.0 write the import addresses into
the import section in place, so that section must be writable; the
resources are only read. GNU ld sets both flags from the section's name
and changed them between releases (binutils 2.40 marks .idata and .rsrc
writable, 2.44 read-only), so the link's choice is replaced here by one
that is the same with every linker: .idata read and write, .rsrc read
only. The PE checksum is brought up to date. Exit 0 when done, 1 when the
file is not a PE image with the sections expected.
"""

import struct
import sys

READ, WRITE = 0x40000000, 0x80000000
INITIALIZED_DATA = 0x00000040
FLAGS = {
    b".idata": INITIALIZED_DATA | READ | WRITE,
    b".rsrc": INITIALIZED_DATA | READ,
}


def checksum(image, field):
    """The PE image checksum, with the 4-byte checksum field at `field` left out."""
    data = image[:field] + b"\0\0\0\0" + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def fix(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    if image[:2] != b"MZ" or len(image) < 0x40:
        return "not a PE image"
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe + 24 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        return "not a PE image"
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    table = optional + optional_size
    if table + 40 * sections > len(image) or optional_size < 68:
        return "truncated headers"
    found = set()
    for i in range(sections):
        header = table + 40 * i
        name = bytes(image[header:header + 8]).rstrip(b"\0")
        if name in FLAGS:
            struct.pack_into("<I", image, header + 36, FLAGS[name])
            found.add(name)
    missing = set(FLAGS) - found
    if missing:
        return "no section " + ", ".join(sorted(n.decode() for n in missing))
    struct.pack_into("<I", image, optional + 64, checksum(bytes(image), optional + 64))
    with open(path, "r+b") as f:
        f.write(image)
    return None


def main(argv):
    if len(argv) != 2:
        print("usage: section_flags.py MODULE.gau", file=sys.stderr)
        return 1
    try:
        problem = fix(argv[1])
    except OSError as e:
        problem = e.strerror
    if problem:
        print(f"section_flags.py: {argv[1]}: {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
