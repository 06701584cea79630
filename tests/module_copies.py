"""What the command-line tests share: running gaugebench under Wine, and
copies of a module file with some of its bytes changed, addressed as the
module sees them (virtual addresses) or by its exports."""

import os
import struct
import subprocess

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "tools", "wine-run.sh")


def run_bench(bench, *args, timeout=60):
    """Runs gaugebench; returns (exit status, stdout, stderr), decoded
    leniently: a module may make it print any bytes."""
    p = subprocess.run([WINE_RUN, bench, *args], capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def patched_copy(module, folder, name, patch):
    """A copy of `module` named `name` in `folder`, whose bytes
    `patch(pe, data)` changes (it may also shorten them)."""
    pe = pefile.PE(module)
    data = bytearray(pe.__data__)
    patch(pe, data)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def offset_of(pe, va):
    """The file offset of a virtual address at the preferred base."""
    return pe.get_offset_from_rva(va - pe.OPTIONAL_HEADER.ImageBase)


def word(pe, data, va):
    return struct.unpack_from("<I", data, offset_of(pe, va))[0]


def export_va(pe, name):
    for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if symbol.name == name.encode():
            return pe.OPTIONAL_HEADER.ImageBase + symbol.address
    raise KeyError(name)


def gauge_va(pe, data):
    """The gauge header's address, the first entry of Linkage's gauge list."""
    return word(pe, data, export_va(pe, "Linkage") + 24)


def drop_relocation(pe, data, rva):
    """Turns the base relocation of the word at `rva` into padding, so a
    patched word stays what the test wrote wherever the module loads."""
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.rva == rva and entry.type != 0:
                struct.pack_into("<H", data, entry.struct.get_file_offset(), 0)
                return
    raise KeyError(hex(rva))


# The Misbehaviour words of tests/hostile/hostile_gauge.cpp.
ENTRY_WRITES_FILE, ENTRY_CONNECTS, ENTRY_HANGS, ENTRY_EXITS = 1, 2, 3, 4
INIT_FAULTS, INSTALL_HANGS = 5, 6
NEEDLE_FAULTS, NEEDLE_HANGS, NEEDLE_EXITS, NEEDLE_OVERFLOWS_STACK, NEEDLE_RAISES, NEEDLE_UNMASKS_X87 = 7, 8, 9, 10, 11, 12
READOUT_OVERRUNS, READOUT_PRINTS, MOUSE_FAULTS, DEINIT_HANGS, KILL_ORDER_WRONG, GAUGE_OUTSIDE = 13, 14, 15, 16, 17, 18


def hostile_copy(module, folder, misbehaviour, target="", port=0):
    """A copy of the hostile test gauge with its exported words patched: the
    way it misbehaves, and where it aims a file or a connection."""
    def patch(pe, data):
        for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
            offset = pe.get_offset_from_rva(symbol.address)
            if symbol.name == b"Misbehaviour":
                struct.pack_into("<I", data, offset, misbehaviour)
            elif symbol.name == b"HostilePort":
                struct.pack_into("<I", data, offset, port)
            elif symbol.name == b"HostileTarget":
                data[offset:offset + len(target) + 1] = target.encode() + b"\0"
    return patched_copy(module, folder, "hostile-%d.gau" % misbehaviour, patch)
