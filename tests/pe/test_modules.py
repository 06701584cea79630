"""Reads the built gauge modules back with an independent PE reader.

Usage: test_modules.py MODULE.gau...  (each module named by its file)

Checks what a Windows loader of the simulator's era and the simulator
itself see of a module: PE32 headers asking for Windows 4.0, no thread-local
storage, the section flags of the era's linkers (a writable import
section), exactly the two data exports under the right export-directory
name, no imports beyond the C-runtime and user-interface routines a gauge
uses, the bitmap resources with their ids, languages, sizes and format,
the version resource, the size budget, and no instruction newer than the
Pentium's.
"""

import os
import re
import struct
import subprocess
import sys
import unittest

import pefile

US_ENGLISH = 0x0409
SPANISH_URUGUAY = 0x380A
FS98 = "Flight Simulator 98 Gauge"
SLACK = 6 * 1024  # headers and the usual sections beyond the resources
CODE_LIMIT = 2048  # every gauge's code: forwarding routines and a few callbacks


CODE, INITIALIZED, UNINITIALIZED = 0x20, 0x40, 0x80
DISCARDABLE, EXECUTE, READ, WRITE = 0x02000000, 0x20000000, 0x40000000, 0x80000000
SECTION_FLAGS = {
    ".text": CODE | EXECUTE | READ,
    ".data": INITIALIZED | READ | WRITE,
    ".rdata": INITIALIZED | READ,
    ".bss": UNINITIALIZED | READ | WRITE,
    ".edata": INITIALIZED | READ,
    ".idata": INITIALIZED | READ | WRITE,
    ".rsrc": INITIALIZED | READ,
    ".reloc": INITIALIZED | DISCARDABLE | READ,
}


def dib_size(width, height):
    return 40 + 4 * 256 + ((width + 3) & ~3) * height


LIGHT = {
    "export_name": None,  # filled per light below
    "imports": {},
    "bitmaps": {4096: (US_ENGLISH, 64, 64), 8192: (US_ENGLISH, 64, 64)},
    "version": (1, 0, 0),
    "description": FS98,
}

EXPECTED = {
    "QX.rev.light.gau": dict(LIGHT, export_name="QX.rev.light.gau"),
    "QX.gen.light.gau": dict(LIGHT, export_name="QX.gen.light.gau"),
    "Bremil.tit-4.gau": {
        "export_name": "Bremil.tit-4.gau",
        "imports": {"user32.dll": {"wsprintfA"}},
        "bitmaps": {4096: (SPANISH_URUGUAY, 302, 302), 8192: (SPANISH_URUGUAY, 112, 25),
                    4144: (SPANISH_URUGUAY, 129, 129)},
        "version": (1, 0, 0),
        "description": FS98,
    },
    "Velt_Airspeed.gau": {
        "export_name": "Velt_Airspeed.dll",
        "imports": {"msvcrt.dll": {"sprintf"}},
        "bitmaps": {4096: (US_ENGLISH, 181, 181), 8192: (US_ENGLISH, 79, 11),
                    12888: (US_ENGLISH, 11, 12), 16384: (US_ENGLISH, 11, 12)},
        "version": (1, 1, 0),
        "description": None,  # the module's own
    },
}

# Instructions the Pentium lacks: P6 conditional moves and compares, MMX,
# SSE and later registers, SSE3's fisttp, fast system calls.
NEWER_THAN_PENTIUM = re.compile(
    r"\b(cmov\w*|fcmov\w*|f[u]?comip?|fisttp\w*|sysenter|sysexit|ud2|endbr32)\b|%[xyz]?mm\d")

MODULES = []


class ModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in MODULES:
            if os.path.basename(path) not in EXPECTED:
                raise AssertionError(f"no expectations for {path}")
        cls.modules = [(path, pefile.PE(path), EXPECTED[os.path.basename(path)]) for path in MODULES]

    def test_headers_suit_the_simulators_era(self):
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                self.assertEqual(pe.FILE_HEADER.Machine, 0x14C)  # i386
                self.assertTrue(pe.FILE_HEADER.Characteristics & 0x2000, "not a DLL")
                self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x10B)  # PE32
                opt = pe.OPTIONAL_HEADER
                self.assertEqual((opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion), (4, 0))
                self.assertEqual((opt.MajorSubsystemVersion, opt.MinorSubsystemVersion), (4, 0))
                self.assertEqual(opt.FileAlignment, 512)
                self.assertEqual(opt.SectionAlignment, 4096)
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0)
                tls = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
                self.assertEqual((tls.VirtualAddress, tls.Size), (0, 0), "has thread-local storage")
                relocs = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
                self.assertGreater(relocs.Size, 0, "no base relocations: cannot be loaded at another address")
                entry = pe.get_section_by_rva(opt.AddressOfEntryPoint)
                self.assertIsNotNone(entry)
                self.assertTrue(entry.Characteristics & 0x20000000, "entry point not in code")

    def test_section_flags_of_the_eras_linkers(self):
        # The same flags whatever linker built the module: the loader writes
        # the import addresses in place, so the import section is writable;
        # resources and the export directory are only read.
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                flags = {s.Name.rstrip(b"\0").decode(): s.Characteristics for s in pe.sections}
                for name, got in flags.items():
                    self.assertIn(name, SECTION_FLAGS, f"unexpected section {name}")
                    self.assertEqual(got, SECTION_FLAGS[name], f"{name} flags 0x{got:08x}")
                for directory in ("IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_IAT"):
                    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[directory]]
                    if entry.Size == 0:
                        continue
                    section = pe.get_section_by_rva(entry.VirtualAddress)
                    self.assertIsNotNone(section, directory)
                    self.assertTrue(section.Characteristics & WRITE, f"{directory} is not in a writable section")
                self.assertTrue(pe.verify_checksum(), "PE checksum does not match the file")

    def test_exports_exactly_the_two_data_records(self):
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                exports = pe.DIRECTORY_ENTRY_EXPORT
                self.assertEqual(exports.name.decode(), want["export_name"])
                self.assertEqual(exports.struct.TimeDateStamp, 0)
                self.assertEqual(sorted(s.name.decode() for s in exports.symbols), ["ImportTable", "Linkage"])
                for symbol in exports.symbols:
                    section = pe.get_section_by_rva(symbol.address)
                    self.assertFalse(section.Characteristics & 0x20000000, f"{symbol.name} is not data")
                    self.assertTrue(section.Characteristics & 0x80000000, f"{symbol.name} is not writable")
                # Linkage: module id 19, then init and deinit in the code.
                linkage = pe.get_data(next(s.address for s in exports.symbols if s.name == b"Linkage"), 32)
                module_id, init, deinit, flags, priority, version, gauge, end = struct.unpack("<8I", linkage)
                self.assertEqual((module_id, flags, priority, version, end), (19, 0, 0, 0, 0))

    def test_imports_only_what_the_gauge_calls(self):
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                found = {}
                for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
                    found[entry.dll.decode().lower()] = {i.name.decode() for i in entry.imports}
                self.assertEqual(found, want["imports"])

    def test_bitmap_resources(self):
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                bitmaps = {}
                for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
                    if rtype.id != 2:  # RT_BITMAP
                        continue
                    for rid in rtype.directory.entries:
                        for lang in rid.directory.entries:
                            data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                            bitmaps[rid.id] = (lang.id, data)
                self.assertEqual(sorted(bitmaps), sorted(want["bitmaps"]))
                for rid, (lang, width, height) in want["bitmaps"].items():
                    got_lang, data = bitmaps[rid]
                    self.assertEqual(got_lang, lang, f"bitmap {rid} language")
                    self.assertEqual(len(data), dib_size(width, height), f"bitmap {rid} size")
                    size, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", data)
                    used = struct.unpack_from("<I", data, 32)[0]
                    self.assertEqual((size, w, h, planes, bits, compression), (40, width, height, 1, 8, 0),
                                     f"bitmap {rid} header")
                    self.assertIn(used, (0, 256), f"bitmap {rid} palette")

    def test_version_resource(self):
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                info = pe.VS_FIXEDFILEINFO[0]
                major, minor, patch = want["version"]
                self.assertEqual((info.FileVersionMS, info.FileVersionLS), (major << 16 | minor, patch << 16))
                self.assertEqual((info.ProductVersionMS, info.ProductVersionLS), (major << 16 | minor, patch << 16))
                strings = {}
                for file_info in pe.FileInfo[0]:
                    for table in getattr(file_info, "StringTable", []):
                        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
                self.assertEqual(strings.get("FileVersion"), "%d.%d.%d" % want["version"])
                if want["description"]:
                    self.assertEqual(strings.get("FileDescription"), want["description"])

    def test_size_within_resources_plus_slack(self):
        # Headers and the usual sections at 512-byte file alignment take about
        # 4.5 KiB besides the resources. The records the simulator reads and
        # writes are the module's payload too: a gauge whose records fill
        # more than one file sector (the airspeed gauge's fill six) may use
        # those sectors beyond the slack. What must never grow is the code:
        # a formatter of the module's own would show there first.
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                rsrc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
                data = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".data")
                records = max(0, data.SizeOfRawData - 512)
                self.assertLessEqual(os.path.getsize(path), rsrc.Size + records + SLACK)
                code = sum(s.Misc_VirtualSize for s in pe.sections if s.Characteristics & 0x20000000)
                self.assertLessEqual(code, CODE_LIMIT, "the code has grown beyond what the gauge needs")

    def test_no_instruction_newer_than_the_pentium(self):
        for path, pe, want in self.modules:
            with self.subTest(module=os.path.basename(path)):
                listing = subprocess.run(["i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn", path],
                                         check=True, capture_output=True, text=True).stdout
                code = [line for line in listing.splitlines() if re.match(r"^\s*[0-9a-f]+:\t", line)]
                self.assertTrue(code, "no code disassembled")
                bad = [line.strip() for line in code if NEWER_THAN_PENTIUM.search(line)]
                self.assertEqual(bad, [])


if __name__ == "__main__":
    MODULES.extend(a for a in sys.argv[1:] if not a.startswith("-"))
    if not MODULES:
        sys.exit("usage: test_modules.py MODULE.gau...")
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-")], verbosity=2)
