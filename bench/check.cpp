/*
 * Inspects the image of a gauge module without running its code and collects what is wrong with
 * its records in a CheckReport. check_file() loads the image and hands it to a Checker, which
 * follows the pointers from the Linkage export to the gauge header, the root variable, the element
 * tree and last the mouse-region list. The order matters: each step stores addresses that later
 * ones start from or compare against. A file that turns out to be no gauge module yields an error
 * text in place of a problem list, while faults in single fields are listed and the walk goes on.
 */
#include "check.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "../framework/gauge_records.h"
#include "bitmap.h"
#include "mouse_lists.h"
#include "text.h"

namespace bench {

namespace {

// These limits end the walk over a list that lacks its end entry, so a damaged module gives one
// message and not an endless loop or a huge allocation.
constexpr int kMaxElements = 256;
constexpr int kMaxChildren = 64;
constexpr int kMaxFailures = 64;
constexpr int kMaxImportEntries = 16;
constexpr uint32_t kMaxCalibrationPoints = 1024;
constexpr uint32_t kMaxCharacters = 256;
constexpr size_t kMaxGaugeName = 256;
constexpr uint32_t kImageFlagBits = 0x7 | HiddenBit;
constexpr uint32_t kBitmapResource = 2;  // RT_BITMAP
// How far past its start the install routine is searched for the
// addresses it uses, when no other known routine starts sooner.
constexpr uint32_t kInstallWindow = 1024;
constexpr int kMaxCallees = 8;
// A report lists at most this many problems, then says how many more.
constexpr size_t kMaxProblems = 500;

// Pointer fields in the copied records hold addresses of the module's image, not of this process.
// They are turned into numbers here and followed only through image_.
template <typename T>
uint32_t address(T* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

std::string entries(int n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

bool all_zero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Compares the bits because the definition must hold eight zero bytes: -0.0 equals 0.0 in a
// comparison but has its sign bit set, so it is refused here.
bool zero_double(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits == 0;
}

// Assembles a little-endian word byte by byte, so `p` needs no alignment. The bytes 10 02 00 00
// give 0x210.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The fallback matters because name() asks for a kind before check_element() has found out whether
// the kind is a known one.
const char* kind_name(uint32_t kind) {
  switch (kind) {
    case kElementStaticImage: return "static image";
    case kElementNeedle: return "needle";
    case kElementString: return "readout";
    case kElementIcon: return "icon";
  }
  return "element";
}

// check_element() asks for the size only after it has accepted the kind. It then requires that
// many readable bytes before it copies the full record.
uint32_t kind_size(uint32_t kind) {
  switch (kind) {
    case kElementStaticImage: return sizeof(StaticImageElement);
    case kElementNeedle: return sizeof(NeedleElement);
    case kElementString: return sizeof(StringElement);
    case kElementIcon: return sizeof(IconElement);
  }
  return sizeof(ElementHeader);
}

// A pointer-sized field of a record: where it lies and what it is called.
struct PointerField {
  // Counted in bytes from the start of the record in the module, so it must follow the 32-bit
  // layout of the struct it describes.
  uint32_t offset;
  const char* name;
};

// Serves for one run over one image: the maps and sets fill up as the walk proceeds and are not
// reset. It keeps a reference to the image and a pointer to the report, so both must outlive it.
class Checker {
 public:
  Checker(const PeImage& image, CheckReport* report) : image_(image), report_(report) {}

  // The closing line goes straight into the list, since problem() would only count it once the
  // list is full.
  void run() {
    check_all();
    if (unlisted_) report_->problems.push_back({"check", "", std::to_string(unlisted_) + " more problems are not listed"});
  }

 private:
  // Later steps rely on earlier ones. check_linkage() finds the gauge header, check_header() the
  // root element and the install routine, and check_tree() collects the elements, tables and
  // callbacks that the search for the mouse list uses to rule out targets and to bound routines. A
  // Linkage that cannot be read still lets the import table be checked, because that has an export
  // of its own.
  void check_all() {
    for (const Problem& p : image_.problems()) report_->problems.push_back(p);
    report_->imports = image_.imports();
    check_imported_names();
    if (!find_records()) return;
    bool linkage = check_linkage();
    check_import_table();
    if (!linkage || !check_header()) return;
    check_tree();
    check_mouse_list();
  }

  // With 500 problems in the report the next one only raises unlisted_, which run() turns into the
  // closing line. The image's own problems are added without this cap but do count towards it.
  void problem(const std::string& record, const std::string& field, const std::string& message) {
    if (report_->problems.size() < kMaxProblems) report_->problems.push_back({record, field, message});
    else ++unlisted_;
  }

  // Copies sizeof(T) bytes, so T must have the module's layout. Calls that ignore the result come
  // after a pointer() or readable() check of the same bytes.
  template <typename T>
  bool get(uint32_t va, T* out) const { return image_.read(va, out, sizeof(T)); }

  // The upper end is the last byte of the module, not the one after it: base 0x10000000 with size
  // 0x5000 ends at 0x10004FFF.
  std::string range() const { return hex(image_.base()) + ".." + hex(image_.base() + image_.size() - 1); }

  std::string where(uint32_t va) const {
    const PeSection* s = image_.section_at(va);
    if (s) return "section " + escaped(s->name);
    // The subtraction is unsigned, so an address below the base wraps to a large number and counts
    // as lying outside the image, without a second comparison.
    return va - image_.base() < image_.size() ? "the headers" : "no section";
  }

  // The export that names a record, or a "not a gauge module" verdict.
  bool find_export(const char* name, uint32_t* va) {
    // Failures here set the report's error and not a problem, because without these exports there
    // are no records to check. The address handed back is based on where the image is loaded, not
    // on its preferred base.
    if (!image_.export_error().empty()) {
      report_->error = "is not a gauge module: " + image_.export_error();
      return false;
    }
    const PeExport* e = image_.find_export(name);
    if (!e) {
      report_->error = std::string("is not a gauge module: it exports no ") + name;
      return false;
    }
    if (e->forwarded) {
      report_->error = std::string("is not a gauge module: its ") + name + " export is forwarded to another library";
      return false;
    }
    *va = image_.base() + e->rva;
    return true;
  }

  bool find_records() {
    if (!find_export("Linkage", &linkage_) || !find_export("ImportTable", &import_table_)) return false;
    ModuleLinkage l;
    // Only a Linkage that can be read and has a null first gauge is refused here. An unreadable
    // one passes, and check_linkage() then reports it as a problem with its address.
    if (image_.readable(linkage_, sizeof l) && get(linkage_, &l) && !l.gauges[0]) {
      report_->error = "the module's Linkage lists no gauge";
      return false;
    }
    return true;
  }

  void check_imported_names() {
    for (const PeImportedLibrary& library : image_.imports()) {
      // An empty name is not plain, and neither is one with a space, a control character, a byte
      // from 0x7F up or a path character: "C:\\a.dll" already fails at its colon. The bytes are
      // read as unsigned so that those above 0x7F do not turn negative.
      bool plain = !library.name.empty();
      for (unsigned char c : library.name) plain = plain && c > 0x20 && c < 0x7F && c != '\\' && c != '/' && c != ':';
      if (!plain) problem("import table", "", "names the library \"" + escaped(library.name) + "\", which is no plain file name");
    }
  }

  // A pointer the record needs, to `n` readable bytes inside the module.
  bool pointer(const std::string& record, const std::string& field, uint32_t p, uint32_t n) {
    // The tests run from the coarsest to the finest and stop at the first failure, so one bad
    // pointer gives one message. After a true result the caller may read `n` bytes at `p`, but no
    // more: for a longer record it has to ask again.
    if (!p) {
      problem(record, field, "is null");
      return false;
    }
    if (!image_.inside(p, n)) {
      problem(record, field,
              "points outside the module (" + hex(p) + " for " + std::to_string(n) + " bytes; the module is " + range() + ")");
      return false;
    }
    if (!image_.readable(p, n)) {
      problem(record, field, "points at " + hex(p) + " in " + where(p) + ", which Windows maps without read access");
      return false;
    }
    return true;
  }

  // A routine pointer; null allowed only where `optional`.
  void routine(const std::string& record, const std::string& field, uint32_t p, bool optional = false) {
    // An address that passes is also remembered in routines_, where routine_end() later takes it
    // as the start of another routine. The callbacks of the elements therefore have to be seen
    // before the mouse list is searched.
    if (!p) {
      if (!optional) problem(record, field, "is null");
      return;
    }
    if (!image_.inside(p, 1))
      problem(record, field, "points outside the module (" + hex(p) + "; the module is " + range() + ")");
    else if (!image_.executable(p))
      problem(record, field, "points at " + hex(p) + ", which is not in the module's code");
    else
      routines_.insert(p);
  }

  // Fields the simulator writes after load need a writable section.
  void written(const std::string& record, const std::string& field, uint32_t va, uint32_t n, const std::string& what) {
    const PeSection* s = nullptr;
    // `s` receives the section for the message. If it stays null, where() supplies the wording for
    // an address in the headers or in no section.
    if (image_.writable(va, n, &s))
      return;
    std::string in = s ? "the read-only section " + escaped(s->name) : where(va);
    problem(record, field, "lies in " + in + ", but " + what);
  }

  // Words that a base relocation patches must be the record's pointers,
  // and a pointer must carry one, or the record reads differently when
  // Windows loads the module away from its preferred base.
  void relocations(const std::string& record, uint32_t va, uint32_t n, std::initializer_list<PointerField> pointers) {
    // Works in both directions. The first loop reports patched words that are no listed pointer,
    // the second reports listed pointers whose value and relocation disagree. With a record at
    // 0x10003000 and a field at offset 36, the word at 0x10003024 is the one expected to carry a
    // relocation. An empty pointer list therefore means that no word of the record may be patched.
    for (uint32_t at : image_.relocations_within(va, n)) {
      bool known = false;
      for (const PointerField& f : pointers) known = known || at == va + f.offset;
      if (!known)
        problem(record, "", "the word at offset " + std::to_string(at - va) +
                                " carries a base relocation, so it changes when Windows moves the module");
    }
    for (const PointerField& f : pointers) {
      uint32_t value;
      if (!get(va + f.offset, &value)) continue;
      bool relocated = image_.relocated(va + f.offset);
      // An image for which has_relocations() is false gets no such message, since every pointer in
      // it would otherwise be reported for the same reason.
      if (value && !relocated && image_.has_relocations())
        problem(record, f.name, "holds " + hex(value) + " but carries no base relocation, so it is wrong when Windows " +
                                    "loads the module away from " + hex(image_.preferred_base()));
      if (!value && relocated)
        problem(record, f.name, "is null but carries a base relocation, so it is not null when Windows moves the module");
    }
  }

  void expect(const std::string& record, const std::string& field, uint32_t found, uint32_t wanted) {
    if (found != wanted) problem(record, field, "is " + std::to_string(found) + ", expected " + std::to_string(wanted));
  }

  // Differs from reserved() only in its message: here the simulator fills the field at run time,
  // there nothing may be stored.
  void simulators(const std::string& record, const std::string& field, const void* p, size_t n) {
    if (!all_zero(p, n)) problem(record, field, "is the simulator's and must be zero in the definition");
  }

  void reserved(const std::string& record, const std::string& field, const void* p, size_t n) {
    if (!all_zero(p, n)) problem(record, field, "is reserved and must be zero");
  }

  // Returns false only when the record cannot be read. Wrong field values are reported and the
  // checks continue, since the gauge pointer can still lead to the header.
  bool check_linkage() {
    const std::string r = "Linkage";
    ModuleLinkage l;
    if (!pointer(r, "", linkage_, sizeof l) || !get(linkage_, &l)) return false;
    relocations(r, linkage_, sizeof l, {{4, "init"}, {8, "deinit"}, {24, "gauge list"}, {28, "gauge list end"}});
    expect(r, "module id", l.module_id, kModuleId);
    routine(r, "init", address(l.init));
    routine(r, "deinit", address(l.deinit));
    expect(r, "flags", l.flags, 0);
    expect(r, "priority", l.priority, 0);
    expect(r, "version", l.version, 0);
    if (l.gauges[1] != nullptr)
      problem(r, "gauge list",
              "entry 2 is " + hex(address(l.gauges[1])) + ", not the null end: the 32-byte record holds one gauge");
    gauge_ = address(l.gauges[0]);
    return true;
  }

  void check_import_table() {
    const std::string r = "ImportTable";
    if (!pointer(r, "", import_table_, sizeof(HostImportTable))) return;
    bool services = false;
    // `k` counts from 1 as the messages do, so entry 1 lies at offset 0. The end entry is looked
    // for before the limit is tested: 15 entries and an end entry pass, while a sixteenth entry
    // that is not the end stops the walk. Both early returns skip the message about the missing
    // panel services, because the table was not seen to its end.
    for (int k = 1;; ++k) {
      uint32_t at = import_table_ + (k - 1) * sizeof(ImportEntry);
      ImportEntry entry;
      if (!image_.readable(at, sizeof entry) || !get(at, &entry)) {
        problem(r, "", "runs past the end of the module without its end entry (import id 0)");
        return;
      }
      std::string e = "entry " + std::to_string(k);
      relocations(r + " " + e, at, sizeof entry, {{4, "pointer"}});
      if (entry.import_id == 0) {
        if (entry.pointer) problem(r, e, "the end entry's pointer is not null");
        break;
      }
      if (entry.pointer) problem(r, e + " pointer", "is the simulator's and must be null in the definition");
      if (entry.import_id == kImportPanelServices) {
        services = true;
        // Only the pointer word at offset 4 has to be writable, so only those four bytes are
        // tested.
        written(r, e + " pointer", at + 4, 4, "the simulator writes its service table's address there");
      }
      if (k == kMaxImportEntries) {
        problem(r, "", "has no end entry (import id 0) within " + std::to_string(kMaxImportEntries) + " entries");
        return;
      }
    }
    if (!services) problem(r, "", "has no entry with import id 15 for the panel services");
  }

  // A true result means that root_ points at a readable element header, which check_tree() starts
  // from. The other fields are reported without ending the check.
  bool check_header() {
    const std::string r = "GaugeHeader";
    GaugeHeader g;
    if (!pointer("Linkage", "gauge list", gauge_, sizeof g) || !get(gauge_, &g)) return false;
    relocations(r, gauge_, sizeof g,
                {{4, "name"}, {8, "element list"}, {12, "query"}, {16, "install"}, {20, "initialize"}, {24, "update"},
                 {28, "generate"}, {32, "draw"}, {36, "kill"}});
    expect(r, "version", g.version, kGaugeHeaderVersion);
    check_name(address(g.name));
    const char* names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    // Reads the routine pointers as seven consecutive 32-bit words, so `names` must keep the order
    // of the struct's members: query at offset 12 of the header through kill at 12 + 6 * 4 = 36,
    // the offsets given to relocations() above.
    const uint32_t* slots = reinterpret_cast<const uint32_t*>(&g.routines);
    for (int k = 0; k < 7; ++k) routine(r, names[k], slots[k]);
    // Stored even if routine() has just rejected it. check_mouse_list() tests the address again
    // before it reads any code.
    install_ = address(g.routines.install);
    expect(r, "reserved", g.reserved, 0);
    simulators(r, "host area", g.host_area, sizeof g.host_area);
    written(r, "host area", gauge_ + offsetof(GaugeHeader, host_area), sizeof g.host_area,
            "the host area is the simulator's to write");
    // The header does not point at the root element but at a variable that holds the element's
    // address, so two steps are needed, each with its own check.
    root_variable_ = address(g.element_list);
    if (!pointer(r, "element list", root_variable_, 4)) return false;
    relocations("root variable", root_variable_, 4, {{0, "value"}});
    written("root variable", "", root_variable_, 4, "the simulator may replace the root element it holds");
    uint32_t root;
    get(root_variable_, &root);
    root_ = root;
    // Asks only for the common header, because the kind, and with it the full size, is not known
    // yet. check_element() asks for the rest.
    return pointer("root variable", "", root_, sizeof(ElementHeader));
  }

  void check_name(uint32_t name) {
    const std::string r = "GaugeHeader", f = "name";
    if (!pointer(r, f, name, 1)) return;
    // Tested before the text is read, since code bytes could happen to read as a short text and
    // end up as the gauge's name.
    if (image_.executable(name)) {
      problem(r, f, "points into the module's code (" + where(name) + " at " + hex(name) + "), not at a text");
      return;
    }
    std::string text, why;
    if (!image_.read_text(name, kMaxGaugeName, &text, &why)) {
      // The choice of message depends on the word "readable" in the text that read_text() gives
      // back, so a change of that wording changes what is reported here.
      if (why.find("readable") != std::string::npos)
        problem(r, f, "runs past the end of the module without its NUL");
      else
        problem(r, f, why);
      return;
    }
    // Stored before the content is judged, so the report carries the name even when it is empty or
    // holds a control character.
    report_->gauge_name = text;
    report_->has_gauge_name = true;
    if (text.empty()) problem(r, f, "is empty");
    for (size_t k = 0; k < text.size(); ++k) {
      // Read as unsigned so that bytes from 0x80 up are not taken for control characters. Only the
      // first offending character is reported, with its position counted from 1.
      unsigned char c = text[k];
      if (c < 0x20 || c == 0x7F) {
        char code[8];
        snprintf(code, sizeof code, "0x%02X", c);
        problem(r, f, "\"" + escaped(text) + "\" holds the control character " + code + " at position " +
                          std::to_string(k + 1) + "; a gauge name is printable text");
        break;
      }
    }
  }

  // Builds the label used in the messages, for example "element 3 (needle, bitmap 8192)". It also
  // has to work for an address that was never numbered, which shows in hex, and for one that
  // cannot be read, which shows without a kind.
  std::string name(uint32_t e) const {
    auto it = index_.find(e);
    std::string text = "element " + (it == index_.end() ? hex(e) : std::to_string(it->second));
    ElementHeader h;
    if (!image_.readable(e, sizeof h) || !get(e, &h)) return text;
    const char* kind = e == root_ ? "background" : kind_name(h.kind);
    if (h.kind == kElementString) return text + " (" + kind + ")";
    return text + " (" + kind + ", bitmap " + std::to_string(h.bitmap_id) + ")";
  }

  void check_tree() {
    // Depth first, children in next-list order, as the host draws them.
    struct Pending { uint32_t element; uint32_t parent; };
    // Parent 0 stands for the root variable, since no element lies at address 0.
    std::vector<Pending> stack{{root_, 0}};
    std::map<uint32_t, uint32_t> parent_of;
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      // The same test catches an element listed twice and a loop back to an ancestor. The element
      // is reported but not entered again, so the walk ends for either.
      if (index_.count(p.element)) {
        uint32_t first = parent_of[p.element];
        problem(name(p.element), "",
                "is reached twice in the element tree: from " + (first ? name(first) : std::string("the root variable")) +
                    " and from " + name(p.parent));
        continue;
      }
      // 256 elements are accepted; the next new one ends the whole walk, along with what is still
      // on the stack.
      if (int(index_.size()) == kMaxElements) {
        problem("element tree", "", "has more than " + std::to_string(kMaxElements) + " elements");
        return;
      }
      std::string at = p.parent ? "next list of " + name(p.parent) : "root variable";
      if (!pointer(at, "", p.element, sizeof(ElementHeader))) continue;
      // The number relies on the right side being evaluated before operator[] inserts the key, as
      // C++17 and later guarantee: the root sees size 0 and becomes element 1. It must be set
      // before check_element(), whose messages name the element by it.
      index_[p.element] = int(index_.size()) + 1;
      parent_of[p.element] = p.parent;
      ++report_->elements;
      std::vector<uint32_t> children;
      check_element(p.element, &children);
      // Pushed in reverse because the stack gives back the last one first: for children A and B, B
      // goes in before A, so A and everything below it is visited before B.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, p.element});
    }
  }

  // Fills `children` for check_tree(), which has already made sure that the header is readable. An
  // element of unknown kind, or one whose full record is not readable, leaves the list empty, so
  // nothing below it is visited.
  void check_element(uint32_t va, std::vector<uint32_t>* children) {
    std::string r = name(va);
    ElementHeader e;
    get(va, &e);
    bool known = e.kind == kElementStaticImage || e.kind == kElementNeedle || e.kind == kElementString ||
                 e.kind == kElementIcon;
    if (!known) {
      problem(r, "kind", "is " + std::to_string(e.kind) + ", not an element kind (0, 1, 2 or 4)");
      return;
    }
    if (va == root_ && e.kind != kElementStaticImage)
      problem(r, "kind", "the root element must be a static image, not a " + std::string(kind_name(e.kind)));
    uint32_t size = kind_size(e.kind);
    if (!pointer(r, "", va, size)) return;
    std::string writes = "the simulator writes into every element (previous position and element, host area";
    writes += e.kind == kElementNeedle   ? ", variable)"
              : e.kind == kElementString ? ", variables, text buffer field)"
              : e.kind == kElementIcon   ? ", variable), and a lamp's update writes HiddenBit into its image flags"
                                         : ", image field)";
    // The whole record has to be writable, not just the fields named in the message.
    written(r, "", va, size, writes);
    if (e.gauge != reinterpret_cast<GaugeHeader*>(uintptr_t(gauge_)))
      problem(r, "gauge", "is " + hex(address(e.gauge)) + ", not the gauge header " + hex(gauge_));
    // Covers the x and y words with one test, so the two members must stay next to each other.
    simulators(r, "previous position", &e.previous_position_x, 2 * sizeof(int32_t));
    simulators(r, "previous element", &e.previous_element, sizeof e.previous_element);
    if (e.kind != kElementNeedle && (e.offset_x || e.offset_y))
      problem(r, "offset", "is (" + std::to_string(e.offset_x) + ", " + std::to_string(e.offset_y) +
                              "); only a needle has an offset");
    if (e.image_flags & ~kImageFlagBits)
      problem(r, "image flags", "is " + hex(e.image_flags) + ": only bits 0 to 2 and HiddenBit may be set");
    expect(r, "special flags", e.special_flags, 0);
    expect(r, "reserved", e.reserved, 0);
    check_bitmap(e, r);
    check_failures(e, r);
    check_next_list(e, r, children);
    // The full record is copied again by kind because only the header part is shared. The pointer
    // offsets differ too: the value callback lies at 88 in a needle or an icon, but at 180 in a
    // readout after its three variables.
    switch (e.kind) {
      case kElementStaticImage: {
        StaticImageElement s;
        get(va, &s);
        relocations(r, va, size, {{32, "gauge"}, {36, "previous element"}, {40, "next list"}, {44, "failure list"}, {60, "image"}});
        simulators(r, "image", &s.image, sizeof s.image);
        simulators(r, "host area", s.host_area, sizeof s.host_area);
        break;
      }
      case kElementNeedle: {
        NeedleElement n;
        get(va, &n);
        relocations(r, va, size, {{32, "gauge"}, {36, "previous element"}, {40, "next list"}, {44, "failure list"},
                                  {64, "variable pointer"}, {88, "value callback"}, {112, "calibration table"}});
        check_needle(n, r);
        break;
      }
      case kElementString: {
        StringElement s;
        get(va, &s);
        relocations(r, va, size, {{32, "gauge"}, {36, "previous element"}, {40, "next list"}, {44, "failure list"},
                                  {64, "variable 1 pointer"}, {92, "variable 2 pointer"}, {120, "variable 3 pointer"},
                                  {180, "value callback"}, {184, "text buffer"}});
        check_readout(s, r);
        break;
      }
      case kElementIcon: {
        IconElement i;
        get(va, &i);
        relocations(r, va, size, {{32, "gauge"}, {36, "previous element"}, {40, "next list"}, {44, "failure list"},
                                  {64, "variable pointer"}, {88, "value callback"}});
        check_variable(r, "variable", i.variable);
        routine(r, "value callback", address(i.value_callback), true);
        reserved(r, "reserved", i.reserved1, sizeof i.reserved1);
        simulators(r, "host area", i.host_area, sizeof i.host_area);
        break;
      }
    }
  }

  void check_bitmap(const ElementHeader& e, const std::string& r) {
    if (e.kind == kElementString) {
      if (e.bitmap_id != kNoBitmap) problem(r, "bitmap id", "is " + std::to_string(e.bitmap_id) + "; a readout has none (0xFFFFFFFF)");
      return;
    }
    if (e.bitmap_id == kNoBitmap) {
      problem(r, "bitmap id", "is 0xFFFFFFFF (none), but a " + std::string(kind_name(e.kind)) + " draws a bitmap");
      return;
    }
    // Elements may share a bitmap, so the verdict is kept by id and the image data is examined
    // once. An empty text means that nothing was found; any other text is reported again for each
    // element that uses the bitmap.
    auto cached = bitmaps_.find(e.bitmap_id);
    if (cached == bitmaps_.end()) {
      std::string why;
      uint32_t va, size;
      // A failed lookup leaves its reason in `why`; a successful one has it replaced by the
      // verdict on the bitmap data.
      if (image_.find_resource(kBitmapResource, e.bitmap_id, &va, &size, &why)) why = host::dib_problem(image_.at(va, size), size);
      cached = bitmaps_.emplace(e.bitmap_id, why).first;
    }
    if (!cached->second.empty()) problem(r, "bitmap id", "bitmap " + std::to_string(e.bitmap_id) + " " + cached->second);
  }

  void check_failures(const ElementHeader& e, const std::string& r) {
    uint32_t list = address(e.failure_list);
    if (!list) return;
    const std::string f = "failure list";
    if (!pointer(r, f, list, sizeof(FailureEntry))) return;
    // The key alone decides where the list ends: {6, 0, 0} followed by {0, 0, 0} ends at the
    // second entry. An entry with key 0 but another word set is reported and ends the walk as
    // well. The end entry counts towards the limit, so 63 entries and an end entry are the most
    // that pass.
    for (int k = 0;; ++k) {
      uint32_t at = list + k * sizeof(FailureEntry);
      FailureEntry entry;
      if (!image_.readable(at, sizeof entry) || !get(at, &entry)) {
        problem(r, f, "runs past the end of the module without its end entry (all three words 0) after " + entries(k));
        return;
      }
      // Several elements may name the same list, so relocations are checked once per entry
      // address. The empty pointer list says that no word of an entry may be patched.
      if (checked_failures_.insert(at).second) relocations(r + " " + f, at, sizeof entry, {});
      if (entry.key == 0) {
        if (entry.action || entry.reserved)
          problem(r, f, "entry " + std::to_string(k + 1) + " has key 0 but is not an end entry: action " +
                            std::to_string(entry.action) + ", reserved " + hex(entry.reserved));
        return;
      }
      if (entry.reserved)
        problem(r, f, "entry " + std::to_string(k + 1) + " has reserved word " + hex(entry.reserved) +
                          ", not 0 (is the list missing its end entry?)");
      if (k + 1 == kMaxFailures) {
        problem(r, f, "has no end entry (all three words 0) within " + std::to_string(kMaxFailures) + " entries");
        return;
      }
    }
  }

  void check_next_list(const ElementHeader& e, const std::string& r, std::vector<uint32_t>* children) {
    uint32_t list = address(e.next_list);
    if (!list) return;
    const std::string f = "next list";
    if (!pointer(r, f, list, 4)) return;
    // The null end is tested before the limit, so 64 children and the null pass, and only a 65th
    // child is refused. A list without an end gives up all its children, because entries read past
    // its real end would send check_tree() to addresses that are no elements.
    for (int k = 0;; ++k) {
      uint32_t at = list + 4 * k, child;
      if (!image_.readable(at, 4) || !get(at, &child)) {
        problem(r, f, "runs past the end of the module without its null end after " + entries(k));
        children->clear();
        return;
      }
      relocations(r + " " + f, at, 4, {{0, "entry"}});
      if (!child) return;
      if (k == kMaxChildren) {
        problem(r, f, "has no null end within " + std::to_string(kMaxChildren) + " entries");
        children->clear();
        return;
      }
      children->push_back(child);
    }
  }

  // The id is left out on purpose of the zero test: it is the one field here that the module
  // itself defines.
  void check_variable(const std::string& r, const std::string& f, const HostVariable& v) {
    if (v.pointer || v.type || !zero_double(v.value) || !zero_double(v.previous_value))
      problem(r, f, "pointer, type, value and previous value are the simulator's and must be zero in the definition");
  }

  void check_needle(const NeedleElement& n, const std::string& r) {
    check_variable(r, "variable", n.variable);
    routine(r, "value callback", address(n.value_callback), true);
    reserved(r, "reserved", n.reserved1, sizeof n.reserved1);
    simulators(r, "host area", n.host_area, sizeof n.host_area);
    const std::string f = "calibration table";
    if (n.calibration_count == 0) {
      problem(r, "calibration count", "is 0: the needle has no calibration points");
      return;
    }
    // Has to come before the byte count is formed: a huge count could overflow the 32-bit product
    // and would make the copy of the table very large.
    if (n.calibration_count > kMaxCalibrationPoints) {
      problem(r, "calibration count", "is " + std::to_string(n.calibration_count) + ", implausibly many");
      return;
    }
    uint32_t table = address(n.calibration_table), bytes = n.calibration_count * sizeof(CalibrationPoint);
    if (!pointer(r, f, table, bytes)) return;
    written(r, f, table, bytes, "the simulator writes each point's degrees");
    relocations(r + " " + f, table, bytes, {});
    // The simulator writes degrees into the table that suit one needle's pivot, so two needles
    // must not name the same address. The map keeps the first needle's label, and a third needle
    // on that table is told of the first as well.
    auto shared = tables_.find(table);
    if (shared != tables_.end())
      problem(r, f, "is the table of " + shared->second + " too; each needle needs a table of its own");
    else
      tables_[table] = r;
    std::vector<CalibrationPoint> t(n.calibration_count);
    image_.read(table, t.data(), bytes);
    for (uint32_t k = 0; k < n.calibration_count; ++k) {
      std::string point = "point " + std::to_string(k + 1);
      // The comparison is written as "not above" so that equal values fail too: with 60, 80, 80
      // the third point is reported. A point that follows a NaN is also reported, because no
      // comparison with a NaN holds.
      if (isnan(t[k].value)) problem(r, f, point + " has a value that is not a number");
      else if (k > 0 && !(t[k].value > t[k - 1].value))
        problem(r, f, "not in ascending order: " + point + " (" + number(t[k].value) + ") does not lie above point " +
                          std::to_string(k) + " (" + number(t[k - 1].value) + ")");
      if (!zero_double(t[k].degrees)) problem(r, f, point + " degrees is the simulator's and must be 0.0 in the definition");
      // A point's direction is seen from the pivot, and a distance of zero in both x and y has
      // none.
      if (t[k].x == n.header.position_x && t[k].y == n.header.position_y)
        problem(r, f, point + " lies on the pivot, so it gives no direction");
    }
  }

  void check_readout(const StringElement& s, const std::string& r) {
    for (int k = 0; k < 3; ++k) check_variable(r, "variable " + std::to_string(k + 1), s.variables[k]);
    reserved(r, "reserved (offset 144)", s.reserved1, sizeof s.reserved1);
    // Null is let through here so that the next line can report it with its consequence for the
    // readout instead of a bare "is null".
    routine(r, "value callback", address(s.value_callback), true);
    if (!s.value_callback) problem(r, "value callback", "is null: nothing ever writes the readout's text");
    simulators(r, "text buffer", &s.text_buffer, sizeof s.text_buffer);
    expect(r, "reserved (offset 188)", s.reserved2, 0);
    if (s.box_width <= 0 || s.box_height <= 0)
      problem(r, "box size", "is " + std::to_string(s.box_width) + " by " + std::to_string(s.box_height) +
                                 "; a readout needs a box to draw in");
    reserved(r, "reserved (offset 200)", s.reserved3, sizeof s.reserved3);
    const char* colours[] = {"text colour", "box colour", "third colour"};
    const uint32_t values[] = {s.text_colour, s.box_colour, s.third_colour};
    // A COLORREF leaves its top byte zero, so the largest value allowed is 0xFFFFFF; 0x0000FF is
    // pure red.
    for (int k = 0; k < 3; ++k)
      if (values[k] > 0xFFFFFF) problem(r, colours[k], "is " + hex(values[k]) + ", not a COLORREF (0x00BBGGRR)");
    reserved(r, "reserved (offset 220)", s.reserved4, sizeof s.reserved4);
    const char* face = s.font_face;
    // strnlen() stops at the end of the field, so a face without a NUL gives length 32 and the
    // loop below stays inside the array. After "Courier New", 11 characters long, bytes 11 to 31
    // must all be zero.
    size_t length = strnlen(face, sizeof s.font_face);
    if (length == sizeof s.font_face) problem(r, "font face", "has no NUL within its 32 bytes");
    else if (length == 0) problem(r, "font face", "is empty");
    else if (!all_zero(face + length, sizeof s.font_face - length)) problem(r, "font face", "is not zero-filled after its NUL");
    for (size_t k = 0; k < length; ++k)
      if (uint8_t(face[k]) < 0x20 || uint8_t(face[k]) == 0x7F) {
        problem(r, "font face", "\"" + escaped(std::string(face, length)) + "\" holds a control character");
        break;
      }
    if (s.font_weight > 1000) problem(r, "font weight", "is " + std::to_string(s.font_weight) + ", beyond the weight scale (0 to 1000)");
    if (s.character_count == 0 || s.character_count > kMaxCharacters)
      problem(r, "character count", "is " + std::to_string(s.character_count) + ", not 1 to " + std::to_string(kMaxCharacters));
    simulators(r, "host area", s.host_area, sizeof s.host_area);
  }

  // The records the checker already knows; none of them is the list.
  bool known_record(uint32_t va) const {
    // Elements and tables are matched by their start address only, while the import table is
    // matched as a range, since code may refer to the pointer inside one of its entries. The
    // answer depends on check_tree() having filled both maps.
    if (va == gauge_ || va == root_variable_ || va == linkage_ || index_.count(va) || tables_.count(va)) return true;
    return va >= import_table_ && va - import_table_ < sizeof(HostImportTable);
  }

  // Where the routine that starts at `from` ends at the latest: the next
  // routine the records name, its section's end, or `window` bytes on.
  uint32_t routine_end(uint32_t from, uint32_t window) const {
    // Computed in 64 bits so that a start near the top of the address space does not wrap. For a
    // start at 0x10001000 and a window of 1024 the end is 0x10001400, or 0x10001080 if another
    // known routine starts there. upper_bound() skips `from` itself, which is in the set too.
    uint64_t end = uint64_t(from) + window;
    const PeSection* s = image_.section_at(from);
    if (s) end = std::min<uint64_t>(end, uint64_t(image_.base()) + s->rva + s->mapped_size);
    auto next = routines_.upper_bound(from);
    if (next != routines_.end()) end = std::min<uint64_t>(end, *next);
    if (image_.entry_point() > from) end = std::min<uint64_t>(end, image_.entry_point());
    return uint32_t(end);
  }

  // The install routine hands the list to the simulator, so the list's
  // address is one of the relocated words in the routine's code (an
  // immediate operand), or one a relocated word there points at. The
  // routine is not run: its relocated words are read, and a candidate is
  // taken as the list when its first entry opens a group. Calls in the
  // routine are followed one level, for a compiler that does not inline.
  void check_mouse_list() {
    // check_header() has already reported a bad install pointer, so only a note is left here to
    // say that the list was not looked at.
    if (!install_ || !image_.executable(install_)) {
      report_->mouse_list_note = "not checked: the install routine is not in the module's code";
      return;
    }
    std::vector<uint32_t> words = image_.relocations_within(install_, routine_end(install_, kInstallWindow) - install_);
    std::vector<uint32_t> unknown;
    uint32_t list = find_list(words, &unknown);
    if (!list && unknown.empty()) {
      // No data of its own in the routine itself: look into what it calls.
      uint32_t end = routine_end(install_, kInstallWindow);
      int callees = 0;
      // This looks at every byte offset and does not decode instructions. 0xE8 opens a near call
      // of five bytes, whose operand is relative and so carries no relocation; a relocation among
      // the five bytes rules the match out. A chance match elsewhere is dropped unless its target
      // lies in code.
      for (uint32_t at = install_; at + 5 <= end && callees < kMaxCallees; ++at) {
        const uint8_t* code = image_.at(at, 5);
        if (!code || code[0] != 0xE8 || image_.relocation_within(at, 5)) continue;
        // The operand counts from the end of the call, and unsigned wrapping takes care of
        // backward calls: at 0x10001010 with operand 0xFFFFFFEB the sum 0x10001015 - 21 gives
        // 0x10001000.
        uint32_t target = at + 5 + u32(code + 1);
        if (target == install_ || !image_.executable(target)) continue;
        ++callees;
        std::vector<uint32_t> more = image_.relocations_within(target, routine_end(target, kInstallWindow / 2) - target);
        list = find_list(more, &unknown);
        if (list) break;
      }
    }
    // Not finding the list is a note and not a problem, because the search only reads relocated
    // words and cannot prove that there is no list. The note tells apart a routine that uses no
    // other data from one whose data was not recognised, and shows at most four addresses.
    if (!list) {
      if (unknown.empty()) {
        report_->mouse_list_note = "the install routine names no mouse-region list";
      } else {
        std::string at;
        for (size_t k = 0; k < unknown.size() && k < 4; ++k) at += (k ? ", " : "") + hex(unknown[k]);
        report_->mouse_list_note = "not checked: the install routine uses data at " + at +
                                   (unknown.size() > 4 ? ", ..." : "") + ", none of which is a mouse-region list";
      }
      return;
    }
    report_->mouse_list_checked = true;
    check_mouse_regions(list);
  }

  // The first candidate among the targets of relocated words that opens a
  // mouse-region group; targets that are no known record go to `unknown`.
  uint32_t find_list(const std::vector<uint32_t>& words, std::vector<uint32_t>* unknown) {
    // The first pass takes what each word points at, the second follows one more pointer. Trying
    // all direct targets first means that a list named in the code wins over one reached through a
    // variable.
    for (int depth = 0; depth < 2; ++depth) {
      for (uint32_t w : words) {
        uint32_t target;
        if (!get(w, &target)) continue;
        if (depth == 1) {
          // One step further: a relocated word in data that holds the list's address.
          if (!image_.relocated(target) || !get(target, &target)) continue;
        }
        if (known_record(target) || image_.executable(target) || !image_.readable(target, sizeof(MouseRegion))) continue;
        uint32_t type;
        get(target, &type);
        if (type == kMouseParent) return target;
        // Recorded in the first pass only and without duplicates, so the note lists the addresses
        // that the code itself names.
        if (depth == 0 && std::find(unknown->begin(), unknown->end(), target) == unknown->end()) unknown->push_back(target);
      }
    }
    return 0;
  }

  // The grammar is the host's own check, run on a copy of the entries up
  // to the one that ends the list; a list that passes it is walked again
  // for what only the module's image can tell: where the callbacks point,
  // and whether each child lies inside its parent's box.
  void check_mouse_regions(uint32_t list) {
    const std::string r = "MouseRegionList";
    std::vector<MouseRegion> copy;
    // The entry that stops the loop is copied as well, whether it is the end of the list or a type
    // above the known ones. host::check_list() receives only a pointer, so it depends on finding
    // that entry, or on the same limit of kMaxMouseRegions, to stop.
    for (size_t k = 0; k < host::kMaxMouseRegions; ++k) {
      uint32_t at = list + uint32_t(k * sizeof(MouseRegion));
      MouseRegion m;
      if (!image_.readable(at, sizeof m) || !get(at, &m)) {
        problem(r, "", "runs past the end of the module without its end-of-list entry after " + entries(int(k)));
        return;
      }
      relocations(r + " list[" + std::to_string(k) + "]", at, sizeof m, {{36, "callback"}});
      copy.push_back(m);
      if (m.region_type == kMouseEndOfList || m.region_type > kMouseEndParent) break;
    }
    std::vector<std::string> grammar = host::check_list(copy.data());
    for (const std::string& line : grammar) problem(r, "", line);
    // The second walk calls back() and pop_back() without testing for an empty stack. It may do so
    // only because the grammar check has passed, which makes sure that parents are closed in order
    // and each child has one.
    if (!grammar.empty()) return;
    // Holds pointers into `copy`, which must not grow from here on.
    std::vector<const MouseRegion*> open;
    for (size_t k = 0; k < copy.size(); ++k) {
      const MouseRegion* m = &copy[k];
      const std::string at = "list[" + std::to_string(k) + "]";
      // Set before the switch, so the end entry is counted: a list whose end is at index 10 gives
      // 11.
      report_->mouse_regions = int(k) + 1;
      switch (m->region_type) {
        case kMouseParent: open.push_back(m); break;
        case kMouseEndParent: open.pop_back(); break;
        case kMouseChild: {
          // May be null, since a child region can send an event instead of calling a routine.
          routine(r, at + " callback", address(m->callback), true);
          const MouseRegion* parent = open.back();
          // A parent with a zero box sets no bounds to compare with. For the others, a child's box
          // counts from the parent's corner: x 16 with width 16 just fits a parent 32 wide. The
          // sums use 64 bits so that extreme values cannot overflow and pass.
          bool sized = parent->box_width > 0 && parent->box_height > 0;
          if (sized && (m->box_x < 0 || m->box_y < 0 || int64_t(m->box_x) + m->box_width > parent->box_width ||
                        int64_t(m->box_y) + m->box_height > parent->box_height))
            problem(r, at + " box", "(" + std::to_string(m->box_x) + ", " + std::to_string(m->box_y) + ", " +
                                  std::to_string(m->box_width) + ", " + std::to_string(m->box_height) +
                                  ") reaches outside its parent's box of " + std::to_string(parent->box_width) +
                                  " by " + std::to_string(parent->box_height));
          break;
        }
        default: return;  // the end of the list
      }
    }
  }

  const PeImage& image_;
  CheckReport* report_;
  // Addresses inside the module, 0 until the step that finds them has run.
  uint32_t linkage_ = 0, import_table_ = 0, gauge_ = 0, root_variable_ = 0, root_ = 0;
  uint32_t install_ = 0;
  // Maps an element's address to its number in visiting order, and doubles as the set of elements
  // already visited.
  std::map<uint32_t, int> index_;
  // Maps a calibration table's address to the label of the first needle that uses it.
  std::map<uint32_t, std::string> tables_;
  std::map<uint32_t, std::string> bitmaps_;  // bitmap id -> what is wrong with it ("" when sound)
  std::set<uint32_t> routines_;              // starts of the routines the records name
  // Addresses of single failure entries, not of whole lists, so lists that overlap are covered
  // too.
  std::set<uint32_t> checked_failures_;
  size_t unlisted_ = 0;
};

}  // namespace

CheckReport check_file(const std::string& path, uint32_t base) {
  CheckReport report;
  PeImage image;
  if (!image.load_file(path, base, &report.error)) return report;
  Checker(image, &report).run();
  // An error replaces the problem list, so a caller gets one or the other. What else the report
  // holds by then, such as the imports, is kept.
  if (!report.error.empty()) report.problems.clear();
  return report;
}

}  // namespace bench
