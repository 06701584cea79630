// gaugebench check against copies of the real modules damaged one fault at
// a time: each fault gives its message, and none crashes or hangs the
// check. The copies are patched in their files, only in words whose
// meaning does not depend on where Windows loads the module (a pointer
// keeps its base relocation; a field that loses its pointer loses the
// relocation too, unless the fault is the stray relocation itself).

#include <stddef.h>

#include <functional>

#include "check.h"
#include "gauge_records.h"
#include "module_file.h"

namespace {

constexpr uint32_t kBitmap = 2;  // RT_BITMAP

// One damage case of the table. The lambda only patches the copy in memory; DamagedModules does
// the loading, writing, checking and comparing. A new case therefore needs no test code of its
// own.
struct Fault {
  const char* name;
  const char* module;
  std::function<void(ModuleFile&)> damage;
  const char* message;  // the verdict, or a line of the report, contains this
};

// Adds a field's offset to a record's address in the module. The result is an address at the
// preferred base, so it goes to u32, put32 and put_double, not to get32 or set32, which take file
// offsets.
uint32_t Field(uint32_t record, size_t offset) { return record + uint32_t(offset); }

// The report as lines: the verdict first, when the file was refused.
std::string Lines(const bench::CheckReport& report) {
  // The prefix "(not checked)" is added here and is not part of the report's own text. A fault
  // message that starts with it matches only when the whole file was refused, not when a single
  // problem was listed.
  std::string lines = report.error.empty() ? "" : "  (not checked) " + report.error + "\n";
  // Every problem gets a line of its own, so an expected message has to fit within one problem; it
  // cannot span two.
  for (const bench::Problem& p : report.problems) lines += "  " + p.line() + "\n";
  return lines;
}

// Builds the table of cases, with the airspeed and tit cases only where their module macros are
// defined. The lambdas do not run here: each is called later on a freshly loaded copy, so no case
// sees another's damage.
std::vector<Fault> Faults() {
  std::vector<Fault> faults = {
      // The records.
      {"element_reached_twice", MODULE_REV_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.child(m.root()), offsetof(ElementHeader, next_list)), m.u32(Field(m.root(), 40))); },
       "element 2 (icon, bitmap 8192): is reached twice in the element tree: from element 1 (background, bitmap 4096) "
       "and from element 2 (icon, bitmap 8192)"},
      {"failure_list_without_end", MODULE_REV_LIGHT,
       [](ModuleFile& m) {
         // Three entries at the very end of the image, and nothing after them.
         m.extend_last_section();
         // Three entries of 12 bytes start 36 bytes before the end, so the third one stops exactly
         // at m.end(). Writing there works only after extend_last_section, because put32 needs
         // bytes in the file behind the address.
         uint32_t at = m.end() - 3 * sizeof(FailureEntry);
         // The first two words of each entry are non-zero (1,1 then 2,1 then 3,1), so none can
         // pass for the all-zero end entry and the walk has to reach the end of the image.
         for (uint32_t k = 0; k < 3; ++k) {
           m.put32(at + 12 * k, k + 1);
           m.put32(at + 12 * k + 4, 1);
           m.put32(at + 12 * k + 8, 0);
         }
         // The list is attached through the failure list pointer of the root's first child, which
         // is element 2 in the report.
         m.put32(Field(m.child(m.root()), offsetof(ElementHeader, failure_list)), at);
       },
       "element 2 (icon, bitmap 8192), failure list: runs past the end of the module without its end entry (all "
       "three words 0) after 3 entries"},
      {"next_list_without_end", MODULE_REV_LIGHT,
       [](ModuleFile& m) {
         // Gives the last section file bytes up to the end of the image. The image size stays as
         // it was, so m.end() is the same before and after.
         m.extend_last_section();
         // Room for a single pointer: the list's one entry fills the last four bytes, and the null
         // that would close it would lie outside the image.
         uint32_t at = m.end() - 4;
         // The entry is the real child, so the first step of the walk succeeds. This line must
         // come before the next one: child() reads through the root's next list, and once that is
         // redirected it would read this very word instead of the child's address.
         m.put32(at, m.child(m.root()));
         m.put32(Field(m.root(), offsetof(ElementHeader, next_list)), at);
       },
       "element 1 (background, bitmap 4096), next list: runs past the end of the module without its null end after 1 "
       "entry"},
      {"pointer_outside_module", MODULE_REV_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.child(m.root()), offsetof(ElementHeader, failure_list)), 0x1000); },
       "element 2 (icon, bitmap 8192), failure list: points outside the module (0x00001000 for 12 bytes"},
      {"gauge_name_outside_module", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.gauge(), offsetof(GaugeHeader, name)), m.end()); },
       "GaugeHeader, name: points outside the module"},
      {"gauge_name_with_terminal_escapes", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put_bytes(m.u32(Field(m.gauge(), offsetof(GaugeHeader, name))), "\x1b[2J\x1b[H"); },
       "GaugeHeader, name: \"\\x1B[2J\\x1B[HLight\" holds the control character 0x1B at position 1; a gauge name is "
       "printable text"},
      {"gauge_name_is_code", MODULE_GEN_LIGHT,
       [](ModuleFile& m) {
         // Takes the second routine pointer as the name's address. Both fields hold relocated
         // pointers, so the value is well formed and only the place it points to is wrong.
         m.put32(Field(m.gauge(), offsetof(GaugeHeader, name)), m.u32(Field(m.gauge(), offsetof(GaugeHeader, routines) + 4)));
       },
       "GaugeHeader, name: points into the module's code (section .text"},
      {"routine_not_in_code", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.gauge(), offsetof(GaugeHeader, routines) + 12), m.gauge()); },
       ", which is not in the module's code"},
      {"bitmap_without_resource", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.child(m.root()), offsetof(ElementHeader, bitmap_id)), 4242); },
       "element 2 (icon, bitmap 4242), bitmap id: bitmap 4242 is not among the module's resources"},
      {"simulators_field_not_zero", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.gauge(), offsetof(GaugeHeader, host_area) + 16), 0x100); },
       "GaugeHeader, host area: is the simulator's and must be zero in the definition"},
      {"wrong_header_version", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.put32(m.gauge(), 611); },
       "GaugeHeader, version: is 611, expected 610"},
      {"no_gauge_in_linkage", MODULE_REV_LIGHT,
       [](ModuleFile& m) {
         // The relocation goes along with the pointer. Left in place, it would have the loader add
         // the base difference to the zero, which is a different fault and has its own case,
         // field_zeroed_with_its_relocation.
         m.remove_relocation(m.linkage() + 24);
         m.put32(m.linkage() + 24, 0);
       },
       "(not checked) the module's Linkage lists no gauge"},

      // The bitmaps, checked against their resources before anything is read.
      {"bitmap_of_wrong_format", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.set16(m.offset(m.resource_va(kBitmap, 4096) + 14), 4); },
       "element 1 (background, bitmap 4096), bitmap id: bitmap 4096 is not an uncompressed 8-bit bitmap (4 bits, "
       "compression 0)"},
      {"bitmap_height_overflows", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(m.resource_va(kBitmap, 4096) + 8, 0x80000000u); },
       "bitmap 4096 has an implausible size 64 by 2147483648"},
      {"bitmap_shorter_than_its_header_says", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.set32(m.resource_entry(kBitmap, 8192) + 4, 1000); },
       "bitmap 8192 is cut short: 1000 bytes for"},
      {"bitmap_past_the_image", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.set32(m.resource_entry(kBitmap, 8192), m.image_size() - 16); },
       "bitmap 8192 lies outside the module's readable sections"},
      {"resource_directory_past_its_end", MODULE_REV_LIGHT,
       [](ModuleFile& m) { m.set16(m.offset(m.directory(2) + m.base()) + 14, 0x7FFF); },
       "bitmap 4096 cannot be found: the module's resource directory is damaged"},

      // Sections: what the simulator writes needs a writable one, what it
      // reads a readable one.
      {"records_in_read_only_section", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.set32(m.section(".data") + 36, m.get32(m.section(".data") + 36) & ~0x80000000u); },
       "ImportTable, entry 1 pointer: lies in the read-only section .data, but the simulator writes its service "
       "table's address there"},
      {"lamp_in_read_only_section", MODULE_REV_LIGHT,
       [](ModuleFile& m) { m.set32(m.section(".data") + 36, m.get32(m.section(".data") + 36) & ~0x80000000u); },
       "element 2 (icon, bitmap 8192): lies in the read-only section .data, but the simulator writes into every "
       "element (previous position and element, host area, variable), and a lamp's update writes HiddenBit into its "
       "image flags"},
      {"section_without_read_flag", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.set32(m.section(".rsrc") + 36, m.get32(m.section(".rsrc") + 36) & ~0x40000000u); },
       "section .rsrc: has no read flag"},

      // Base relocations.
      {"pointer_without_relocation", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.remove_relocation(m.linkage() + 24); },
       "Linkage, gauge list: holds 0x"},
      {"field_zeroed_with_its_relocation", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(Field(m.root(), offsetof(ElementHeader, gauge)), 0); },
       "element 1 (background, bitmap 4096), gauge: is null but carries a base relocation"},
      {"relocation_on_a_number", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.move_relocation(Field(m.root(), offsetof(ElementHeader, gauge)), m.root()); },
       "element 1 (background, bitmap 4096): the word at offset 0 carries a base relocation"},
      {"relocation_block_damaged", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.set32(m.offset(m.directory(5) + m.base()) + 4, 3); },
       "base relocations: the block at offset 0 has a size of 3"},

      // Headers and tables: the verdict "not a gauge module", in words.
      {"export_renamed", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.bytes[m.export_name_offset("Linkage") + 6] = 'f'; },
       "(not checked) is not a gauge module: it exports no Linkage"},
      {"export_table_damaged", MODULE_GEN_LIGHT,
       [](ModuleFile& m) { m.put32(m.directory(0) + m.base() + 24, 0x7FFFFFFF); },
       "(not checked) is not a gauge module: its export table is damaged"},
      {"sixty_four_bit", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.set16(m.pe() + 4, 0x8664); },
       "(not checked) is a 64-bit library (x64); gauge modules are 32-bit (i386) libraries"},
      {"a_program_not_a_library", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.set16(m.pe() + 22, m.get16(m.pe() + 22) & ~0x2000u); },
       "(not checked) is a Windows program, not a library"},
      {"cut_short_in_last_section", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.bytes.resize(m.bytes.size() - 100); },
       "(not checked) is cut short inside its last section .reloc"},
      {"cut_short_in_headers", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.bytes.resize(m.pe() + 30); },
       "(not checked) is cut short inside its headers"},
      {"no_mz_header", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.bytes[0] = 'Z'; },
       "(not checked) is not a gauge module: not a Windows library (no MZ header)"},
      {"image_too_large", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.set32(m.optional() + 56, 0x7FFF0000); },
       "(not checked) is not a gauge module: its headers are damaged (an image of 2147418112 bytes"},
      {"sections_overlap", MODULE_GEN_LIGHT, [](ModuleFile& m) { m.set32(m.section(".data") + 12, 0x1000); },
       "(not checked) is not a gauge module: its headers are damaged (section 2 (.data) at 0x00001000 overlaps"},
  };
#ifdef MODULE_AIRSPEED
  // In these cases chain(n) is element n + 1 of the report: chain(0) is the root, chain(1) the
  // readout, chain(2) the first needle. Calibration points are 24 bytes each, so 4 * 24 + 8 = 104
  // is the second double of point 5; 115 put there falls below the 120 of point 4.
  std::vector<Fault> airspeed = {
      {"calibration_not_ascending", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put_double(m.u32(Field(m.chain(2), offsetof(NeedleElement, calibration_table))) + 4 * 24 + 8, 115.0); },
       "element 3 (needle, bitmap 8192), calibration table: not in ascending order: point 5 (115) does not lie above "
       "point 4 (120)"},
      {"calibration_table_outside_module", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(Field(m.chain(3), offsetof(NeedleElement, calibration_table)), m.end() - 24); },
       "element 4 (needle, bitmap 16384), calibration table: points outside the module"},
      {"calibration_table_shared", MODULE_AIRSPEED,
       [](ModuleFile& m) {
         // Both needles then hold the same address. The report names the later element, 5, and
         // refers back to element 4, which was reached first.
         uint32_t f = offsetof(NeedleElement, calibration_table);
         m.put32(Field(m.chain(4), f), m.u32(Field(m.chain(3), f)));
       },
       "element 5 (needle, bitmap 12888), calibration table: is the table of element 4 (needle, bitmap 16384) too"},
      {"calibration_table_read_only", MODULE_AIRSPEED,
       [](ModuleFile& m) {
         // The table moved into the read-only data, where the simulator cannot write its degrees.
         uint32_t f = offsetof(NeedleElement, calibration_table);
         // The old address and the count are read before the pointer is changed, since the points
         // are copied from there.
         uint32_t table = m.u32(Field(m.chain(2), f)), count = m.u32(Field(m.chain(2), offsetof(NeedleElement, calibration_count)));
         // Past the read-only data's own bytes (the next lists), in the
         // rest of its file block, which the section is widened to cover.
         uint32_t section = m.section(".rdata"), rdata = m.get32(section + 12) + m.base() + 0x80;
         // Sets the section's virtual size (header offset 8) to its raw size (offset 16), so the
         // bytes after the old end count as part of the section. Section headers are addressed by
         // file offset, hence set32 and not put32.
         m.set32(section + 8, m.get32(section + 16));
         // The points are copied unchanged, 24 bytes each, so the table is as sound as before and
         // only the section it lies in is at fault.
         std::vector<uint8_t> points(m.bytes.begin() + m.offset(table), m.bytes.begin() + m.offset(table) + 24 * count);
         // The copy starts 0x80 bytes into the section and must end within its raw data, or it
         // would overwrite what follows in the file. With 512 raw bytes, for example, 384 are
         // left, enough for 16 points. A failure here leaves only the lambda; the test body stops
         // on it through ASSERT_NO_FATAL_FAILURE.
         ASSERT_LE(0x80 + 24 * count, m.get32(section + 16));
         memcpy(&m.bytes[m.offset(rdata)], points.data(), points.size());
         // The pointer field keeps its relocation, and the new value is again an address at the
         // preferred base.
         m.put32(Field(m.chain(2), f), rdata);
       },
       "element 3 (needle, bitmap 8192), calibration table: lies in the read-only section .rdata, but the simulator "
       "writes each point's degrees"},
      {"chain_loops_back", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(Field(m.chain(4), offsetof(ElementHeader, next_list)), m.u32(Field(m.chain(1), 40))); },
       "element 3 (needle, bitmap 8192): is reached twice in the element tree: from element 2 (readout) and from "
       "element 5 (needle, bitmap 12888)"},
      {"readout_text_buffer_set", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(Field(m.chain(1), offsetof(StringElement, text_buffer)), m.gauge()); },
       "element 2 (readout), text buffer: is the simulator's and must be zero in the definition"},
      {"readout_with_a_bitmap", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(Field(m.chain(1), offsetof(ElementHeader, bitmap_id)), 4096); },
       "element 2 (readout), bitmap id: is 4096; a readout has none (0xFFFFFFFF)"},
      {"mouse_groups_not_closed", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(m.mouse_list(41993) + 9 * 44, kMouseParent); },
       "MouseRegionList: list[10] (end of list): 2 groups are still open, opened by list[0], list[9]"},
      {"mouse_child_outside_parent", MODULE_AIRSPEED, [](ModuleFile& m) { m.put32(m.mouse_list(41993) + 7 * 44 + 4, 20); },
       "MouseRegionList, list[7] box: (20, 0, 16, 32) reaches outside its parent's box of 32 by 32"},
      {"mouse_callback_not_in_code", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(m.mouse_list(41993) + 7 * 44 + 36, m.gauge()); },
       "MouseRegionList, list[7] callback: points at 0x"},
      {"mouse_list_without_end", MODULE_AIRSPEED,
       [](ModuleFile& m) {
         // The list's entries moved to the very end of the image, without the end entry.
         m.extend_last_section();
         // The list has 11 entries of 44 bytes, the last being its end entry, so the ten copied
         // ones take 440 bytes and finish exactly at m.end(). The address is fetched once and
         // kept, because mouse_list finds the list by its content and could not find it after the
         // old entries are cleared.
         uint32_t list = m.mouse_list(41993), at = m.end() - 10 * 44;
         // Takes the entries out through a buffer of their own, since source and destination lie
         // in the same byte vector.
         std::vector<uint8_t> entries(m.bytes.begin() + m.offset(list), m.bytes.begin() + m.offset(list) + 10 * 44);
         memcpy(&m.bytes[m.offset(at)], entries.data(), entries.size());
         for (uint32_t va = list; va < list + 11 * 44; ++va) m.bytes[m.offset(va)] = 0;
         for (uint32_t k = 0; k < 11; ++k)
           if (m.u32(list + k * 44 + 36)) m.remove_relocation(list + k * 44 + 36);
         // Both places where the install routine names the list now name the moved one.
         uint32_t install = m.u32(Field(m.gauge(), offsetof(GaugeHeader, routines) + 4));
         // Steps byte by byte, not by words, because an address inside an x86 instruction can
         // start at any byte. Only the first 0x60 bytes of the routine are searched, so both
         // references must lie there.
         for (uint32_t va = install; va < install + 0x60; ++va)
           if (m.u32(va) == list) m.put32(va, at);
       },
       "MouseRegionList: runs past the end of the module without its end-of-list entry after 10 entries"},
      {"import_name_with_escapes", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put_bytes(m.u32(m.directory(1) + m.base() + 12) + m.base(), "ms\x1b"); },
       "import table: names the library \"ms\\x1Bcrt.dll\", which is no plain file name"},
      {"import_name_outside_module", MODULE_AIRSPEED,
       [](ModuleFile& m) { m.put32(m.directory(1) + m.base() + 12, 0x7FFFFFF0); },
       "import table: library 1: its name points outside the module's readable sections"},
  };
  // Appended to the common cases, so one test suite runs them all.
  faults.insert(faults.end(), airspeed.begin(), airspeed.end());
#endif
#ifdef MODULE_TIT
  // The low four bytes of the double 3.0 are all zero; only its top two bytes are not. The case is
  // therefore found only if the upper half of the value is looked at too.
  faults.push_back({"needle_variable_value_set", MODULE_TIT,
                    [](ModuleFile& m) { m.put_double(Field(m.child(m.root()), offsetof(NeedleElement, variable) + 12), 3.0); },
                    "element 2 (needle, bitmap 8192), variable: pointer, type, value and previous value are the "
                    "simulator's and must be zero in the definition"});
#endif
  return faults;
}

// Holds no state: each test loads its own copy of the module, so the cases can run in any order or
// alone.
class DamagedModules : public ::testing::TestWithParam<Fault> {};

// Loads the module, damages the copy, writes it to a temporary file and checks that file, so the
// check goes through its normal path from disk.
TEST_P(DamagedModules, CheckNamesTheFault) {
  const Fault& fault = GetParam();
  ModuleFile module(fault.module);
  // A failed ASSERT inside a damage function returns only from that function, so this wrapper is
  // what ends the test. Lookups of ModuleFile that find nothing use ADD_FAILURE, which marks the
  // test as failed but lets it go on.
  ASSERT_NO_FATAL_FAILURE(fault.damage(module));
  // Declared before the file is written, so its destructor removes the file and the folder even
  // when an assertion leaves the test early.
  TempFolder folder;
  std::string path = folder.file("damaged.gau");
  ASSERT_TRUE(module.write(path));
  bench::CheckReport report = bench::check_file(path);
  std::string lines = Lines(report);
  // A substring search: one damaged word may rightly cause further lines, and these do not fail
  // the test. The full report is printed when the expected line is absent.
  EXPECT_NE(lines.find(fault.message), std::string::npos) << "expected a line with:\n  " << fault.message << "\ngot:\n" << lines;
  // A file that is refused carries no problems, and one that is checked
  // no verdict.
  if (!report.error.empty()) EXPECT_TRUE(report.problems.empty());
}

// The fault's name becomes the end of the test's name, so names must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Faults, DamagedModules, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each module exactly as built: no problem, at its preferred base and at
// any other (as Wine 10 loads it).
struct Module {
  const char* name;
  const char* path;
  int elements;
  // -1 stands for a gauge without a mouse-region list. The airspeed gauge's 11 includes the end
  // entry, which is list[10] in the fault cases above.
  int mouse_regions;
  const char* gauge;
};

// A module drops out together with its macro, as its cases in Faults() do. The element counts
// agree with the fault messages: the airspeed gauge's 5 are chain(0) to chain(4).
const Module kModules[] = {
    {"rev_light", MODULE_REV_LIGHT, 2, -1, "QX.Reverse.Thrust.Light"},
    {"gen_light", MODULE_GEN_LIGHT, 2, -1, "QX.Gen.Light"},
#ifdef MODULE_TIT
    {"tit", MODULE_TIT, 3, 3, "Bremil.tit"},
#endif
#ifdef MODULE_AIRSPEED
    {"airspeed", MODULE_AIRSPEED, 5, 11, "Military Airspeed Gauge"},
#endif
};

// Both tests below use this fixture, so each module runs through each of them.
class CleanModules : public ::testing::TestWithParam<Module> {};

TEST_P(CleanModules, CheckFindsNoProblemAtAnyBase) {
  // At a base other than the preferred one, every relocated word shifts by the difference. A
  // missing relocation, or one on a plain number, would then give a wrong value that the preferred
  // base hides.
  for (uint32_t base : {0u, 0x00400000u, 0x10000000u, 0x7E000000u}) {
    // The base appears in decimal in a failure: 0x00400000 reads as 4194304.
    SCOPED_TRACE("base " + std::to_string(base));
    bench::CheckReport report = bench::check_file(GetParam().path, base);
    EXPECT_EQ(report.error, "");
    // Each problem becomes a failure of its own, so one run shows them all with their text.
    for (const bench::Problem& p : report.problems) ADD_FAILURE() << p.line();
    EXPECT_EQ(report.gauge_name, GetParam().gauge);
    EXPECT_EQ(report.elements, GetParam().elements);
    EXPECT_EQ(report.mouse_regions, GetParam().mouse_regions);
    // Checked exactly when the gauge has a list, so a list that is silently skipped fails the
    // test, as does one found where none exists.
    EXPECT_EQ(report.mouse_list_checked, GetParam().mouse_regions >= 0);
    // Where no list is expected, the report must give the reason, and in these exact words.
    if (GetParam().mouse_regions < 0) EXPECT_EQ(report.mouse_list_note, "the install routine names no mouse-region list");
  }
}

// Code that would hang, fault or trap if anything ran it: the entry
// routine, init and deinit, and all seven gauge routines. Check reads the
// records as before and finds them sound.
TEST_P(CleanModules, CheckRunsNoCodeOfTheModule) {
  ModuleFile m(GetParam().path);
  // Overwrites bytes in place at an address without moving anything. The codes contain no zero
  // byte, which would end the literal early on its way into the string.
  auto code = [&](uint32_t va, const std::string& bytes) { m.put_bytes(va, bytes); };
  // The entry point in the header is relative to the image, so the base is added; the Linkage and
  // gauge fields below already hold full addresses. EB FE is a two-byte jump with displacement -2,
  // back to its own start.
  code(m.get32(m.optional() + 16) + m.base(), "\xEB\xFE");  // entry routine: jmp $
  code(m.u32(m.linkage() + 4), "\x0F\x0B");                  // init: ud2
  code(m.u32(m.linkage() + 8), "\xCC");                      // deinit: int3
  // The seven routine pointers start at offset 12 of the gauge header, so k = 6 reads offset 36.
  for (uint32_t k = 0; k < 7; ++k) {
    uint32_t routine = m.u32(m.gauge() + 12 + 4 * k);
    // Routine 1, the install routine, gets the endless loop and the others a breakpoint, so a call
    // would show as a hang or as a trap.
    code(routine, k == 1 ? std::string("\xEB\xFE") : std::string("\xCC"));
  }
  TempFolder folder;
  std::string path = folder.file("trapped.gau");
  ASSERT_TRUE(m.write(path));
  // Returning from this call is already half the proof; the expectations below show that the
  // records were still read in full.
  bench::CheckReport report = bench::check_file(path);
  EXPECT_EQ(report.error, "");
  for (const bench::Problem& p : report.problems) ADD_FAILURE() << p.line();
  // The list is found through the addresses in the install routine's code. Only the first two
  // bytes of that routine were replaced, so the count must come out unchanged.
  EXPECT_EQ(report.mouse_regions, GetParam().mouse_regions);
}

INSTANTIATE_TEST_SUITE_P(Modules, CleanModules, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that are no gauge module at all.
TEST(NotAModule, EachGivesItsVerdict) {
  TempFolder folder;
  struct Case {
    const char* name;
    // A std::string and not a C string, so that the 62 zero bytes of dos.gau count towards its
    // length.
    std::string content;
    const char* verdict;
  };
  // Each case gets a little further into the headers: no bytes, a wrong signature, the signature
  // alone, and a full 64-byte DOS header whose offset to the PE header, at 0x3C, is zero.
  const Case cases[] = {
      {"empty.gau", "", "is empty, not a gauge module"},
      {"notes.gau", "this is not a gauge module\n", "is not a gauge module: not a Windows library (no MZ header)"},
      {"mz.gau", "MZ", "is cut short inside its headers"},
      {"dos.gau", std::string("MZ") + std::string(62, '\0'), "is not a gauge module: an MS-DOS program"},
  };
  for (const Case& c : cases) {
    std::string path = folder.file(c.name);
    // Binary mode keeps Windows from turning the newline in notes.gau into two bytes. For
    // empty.gau, opening the file is what creates it, as nothing is then written.
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(c.content.data(), 1, c.content.size(), f);
    // Closed before the check, so the content is on disk when check_file opens it.
    fclose(f);
    // The second call, in the message, runs only when the expectation fails.
    EXPECT_NE(bench::check_file(path).error.find(c.verdict), std::string::npos) << c.name << ": " << bench::check_file(path).error;
  }
  // file() only forms the path and notes it for removal; nothing creates the file, so it is truly
  // absent.
  EXPECT_EQ(bench::check_file(folder.file("missing.gau")).error, "no such file");
  TempFolder inner;
  // An empty name gives the folder's own path with a trailing backslash, and the folder exists
  // because the constructor made it.
  EXPECT_EQ(bench::check_file(inner.file("")).error, "is a folder, not a gauge module");
}

}  // namespace
