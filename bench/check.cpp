#include "check.h"

#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>

namespace bench {

std::string Problem::line() const {
  return field.empty() ? record + ": " + message : record + ", " + field + ": " + message;
}

namespace {

constexpr int kMaxElements = 256;
constexpr int kMaxChildren = 64;
constexpr int kMaxFailures = 64;
constexpr uint32_t kMaxCalibrationPoints = 1024;
constexpr uint32_t kMaxCharacters = 256;
constexpr uint32_t kImageFlagBits = 0x7 | HiddenBit;

std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", unsigned(v));
  return text;
}
std::string hex(const void* p) { return hex(uint32_t(reinterpret_cast<uintptr_t>(p))); }

std::string entries(int n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

std::string number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

bool all_zero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

bool zero_double(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits == 0;
}

const char* kind_name(uint32_t kind) {
  switch (kind) {
    case kElementStaticImage: return "static image";
    case kElementNeedle: return "needle";
    case kElementString: return "readout";
    case kElementIcon: return "icon";
  }
  return "element";
}

size_t kind_size(uint32_t kind) {
  switch (kind) {
    case kElementStaticImage: return sizeof(StaticImageElement);
    case kElementNeedle: return sizeof(NeedleElement);
    case kElementString: return sizeof(StringElement);
    case kElementIcon: return sizeof(IconElement);
  }
  return sizeof(ElementHeader);
}

// The module's image as Windows mapped it.
class Image {
 public:
  explicit Image(void* module) {
    base_ = static_cast<const uint8_t*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
    size_ = nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) {
        uint32_t size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
        code_.push_back({section->VirtualAddress, section->VirtualAddress + size});
      }
    }
  }

  bool contains(const void* p, size_t n) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base_);
    return a >= b && n <= size_ && a - b <= size_ - n;
  }
  bool is_code(const void* p) const {
    if (!contains(p, 1)) return false;
    uint32_t rva = uint32_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_));
    for (auto& [from, to] : code_)
      if (rva >= from && rva < to) return true;
    return false;
  }
  std::string range() const {
    return hex(base_) + ".." + hex(uint32_t(reinterpret_cast<uintptr_t>(base_) + size_ - 1));
  }

 private:
  const uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> code_;
};

class Checker {
 public:
  Checker(host::Host& host, CheckReport* report) : host_(host), image_(host.module_handle()), report_(report) {}

  void run() {
    check_linkage();
    check_import_table();
    if (!check_header()) return;
    check_tree();
    if (unsafe_) {
      problem("mouse-region list", "", "not looked for: the gauge is installed to find it only once the records above are sound");
      return;
    }
    check_mouse_list();
  }

 private:
  void problem(const std::string& record, const std::string& field, const std::string& message) {
    report_->problems.push_back({record, field, message});
  }

  // A pointer the record needs, to `n` bytes inside the module.
  bool pointer(const std::string& record, const std::string& field, const void* p, size_t n) {
    if (!p) {
      problem(record, field, "is null");
      unsafe_ = true;
      return false;
    }
    if (!image_.contains(p, n)) {
      problem(record, field,
              "points outside the module (" + hex(p) + " for " + std::to_string(n) + " bytes; the module is " +
                  image_.range() + ")");
      unsafe_ = true;
      return false;
    }
    return true;
  }

  // A routine pointer; null allowed only where `optional`.
  void routine(const std::string& record, const std::string& field, const void* p, bool optional = false) {
    if (!p) {
      if (!optional) {
        problem(record, field, "is null");
        unsafe_ = true;
      }
      return;
    }
    if (!image_.contains(p, 1)) {
      problem(record, field, "points outside the module (" + hex(p) + "; the module is " + image_.range() + ")");
      unsafe_ = true;
    } else if (!image_.is_code(p)) {
      problem(record, field, "points at " + hex(p) + ", which is not in the module's code");
      unsafe_ = true;
    }
  }

  void expect(const std::string& record, const std::string& field, uint32_t found, uint32_t wanted) {
    if (found != wanted) problem(record, field, "is " + std::to_string(found) + ", expected " + std::to_string(wanted));
  }

  void simulators(const std::string& record, const std::string& field, const void* p, size_t n) {
    if (!all_zero(p, n)) problem(record, field, "is the simulator's and must be zero in the definition");
  }

  void reserved(const std::string& record, const std::string& field, const void* p, size_t n) {
    if (!all_zero(p, n)) problem(record, field, "is reserved and must be zero");
  }

  void check_linkage() {
    const ModuleLinkage* l = host_.linkage();
    const std::string r = "Linkage";
    if (!pointer(r, "", l, sizeof *l)) return;
    expect(r, "module id", l->module_id, kModuleId);
    routine(r, "init", reinterpret_cast<const void*>(l->init));
    routine(r, "deinit", reinterpret_cast<const void*>(l->deinit));
    expect(r, "flags", l->flags, 0);
    expect(r, "priority", l->priority, 0);
    expect(r, "version", l->version, 0);
    if (l->gauges[1] != nullptr)
      problem(r, "gauge list",
              "entry 2 is " + hex(l->gauges[1]) + ", not the null end: the 32-byte record holds one gauge");
  }

  void check_import_table() {
    const HostImportTable* t = host_.import_table();
    const std::string r = "ImportTable";
    if (!pointer(r, "", t, sizeof *t)) return;
    const ImportEntry* entry = &t->panel_services;
    bool services = false;
    for (int k = 1;; ++k, ++entry) {
      if (!image_.contains(entry, sizeof *entry)) {
        problem(r, "", "runs past the end of the module without its end entry (import id 0)");
        return;
      }
      if (entry->import_id == 0) {
        if (entry->pointer) problem(r, "entry " + std::to_string(k), "the end entry's pointer is not null");
        break;
      }
      if (entry->import_id == kImportPanelServices) services = true;
      if (k == 16) {
        problem(r, "", "has no end entry (import id 0) within 16 entries");
        return;
      }
    }
    if (!services) problem(r, "", "has no entry with import id 15 for the panel services");
  }

  bool check_header() {
    const GaugeHeader* g = host_.gauge();
    const std::string r = "GaugeHeader";
    if (!pointer("Linkage", "gauge list", g, sizeof *g)) return false;
    expect(r, "version", g->version, kGaugeHeaderVersion);
    if (pointer(r, "name", g->name, 1)) {
      size_t n = 0;
      while (image_.contains(g->name + n, 1) && g->name[n] && n < 256) ++n;
      if (!image_.contains(g->name + n, 1)) problem(r, "name", "runs past the end of the module without its NUL");
      else if (g->name[n]) problem(r, "name", "has no NUL within 256 characters");
      else if (n == 0) problem(r, "name", "is empty");
    }
    const char* routines[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    const void* const* slots = reinterpret_cast<const void* const*>(&g->routines);
    for (int k = 0; k < 7; ++k) routine(r, routines[k], slots[k]);
    expect(r, "reserved", g->reserved, 0);
    simulators(r, "host area", g->host_area, sizeof g->host_area);
    if (!pointer(r, "element list", g->element_list, sizeof(ElementHeader*))) return false;
    root_ = *g->element_list;
    return pointer("root variable", "", root_, sizeof(ElementHeader));
  }

  std::string name(const ElementHeader* e) const {
    auto it = index_.find(e);
    std::string text = "element " + (it == index_.end() ? hex(e) : std::to_string(it->second));
    if (!image_.contains(e, sizeof *e)) return text;
    const char* kind = e == root_ ? "background" : kind_name(e->kind);
    if (e->kind == kElementString) return text + " (" + kind + ")";
    return text + " (" + kind + ", bitmap " + std::to_string(e->bitmap_id) + ")";
  }

  void check_tree() {
    // Depth first, children in next-list order, as the host draws them.
    struct Pending { const ElementHeader* element; const ElementHeader* parent; };
    std::vector<Pending> stack{{root_, nullptr}};
    std::map<const ElementHeader*, const ElementHeader*> parent_of;
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      if (index_.count(p.element)) {
        const ElementHeader* first = parent_of[p.element];
        problem(name(p.element), "",
                "is reached twice in the element tree: from " + (first ? name(first) : std::string("the root variable")) +
                    " and from " + name(p.parent));
        unsafe_ = true;
        continue;
      }
      if (int(index_.size()) == kMaxElements) {
        problem("element tree", "", "has more than " + std::to_string(kMaxElements) + " elements");
        unsafe_ = true;
        return;
      }
      std::string where = p.parent ? "next list of " + name(p.parent) : "root variable";
      if (!pointer(where, "", p.element, sizeof(ElementHeader))) continue;
      index_[p.element] = int(index_.size()) + 1;
      parent_of[p.element] = p.parent;
      order_.push_back(p.element);
      ++report_->elements;
      std::vector<const ElementHeader*> children;
      check_element(p.element, &children);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, p.element});
    }
  }

  void check_element(const ElementHeader* e, std::vector<const ElementHeader*>* children) {
    std::string r = name(e);
    bool known = e->kind == kElementStaticImage || e->kind == kElementNeedle || e->kind == kElementString ||
                 e->kind == kElementIcon;
    if (!known) {
      problem(r, "kind", "is " + std::to_string(e->kind) + ", not an element kind (0, 1, 2 or 4)");
      unsafe_ = true;
      return;
    }
    if (e == root_ && e->kind != kElementStaticImage)
      problem(r, "kind", "the root element must be a static image, not a " + std::string(kind_name(e->kind)));
    if (!pointer(r, "", e, kind_size(e->kind))) return;
    if (e->gauge != host_.gauge()) problem(r, "gauge", "is " + hex(e->gauge) + ", not the gauge header " + hex(host_.gauge()));
    simulators(r, "previous position", &e->previous_position_x, 2 * sizeof(int32_t));
    simulators(r, "previous element", &e->previous_element, sizeof e->previous_element);
    if (e->kind != kElementNeedle && (e->offset_x || e->offset_y))
      problem(r, "offset", "is (" + std::to_string(e->offset_x) + ", " + std::to_string(e->offset_y) +
                              "); only a needle has an offset");
    if (e->image_flags & ~kImageFlagBits)
      problem(r, "image flags", "is " + hex(e->image_flags) + ": only bits 0 to 2 and HiddenBit may be set");
    expect(r, "special flags", e->special_flags, 0);
    expect(r, "reserved", e->reserved, 0);
    check_bitmap(e, r);
    check_failures(e, r);
    check_next_list(e, r, children);
    switch (e->kind) {
      case kElementStaticImage: {
        auto* s = reinterpret_cast<const StaticImageElement*>(e);
        simulators(r, "image", &s->image, sizeof s->image);
        simulators(r, "host area", s->host_area, sizeof s->host_area);
        break;
      }
      case kElementNeedle: check_needle(reinterpret_cast<const NeedleElement*>(e), r); break;
      case kElementString: check_readout(reinterpret_cast<const StringElement*>(e), r); break;
      case kElementIcon: {
        auto* i = reinterpret_cast<const IconElement*>(e);
        check_variable(r, "variable", i->variable);
        routine(r, "value callback", reinterpret_cast<const void*>(i->value_callback), true);
        reserved(r, "reserved", i->reserved1, sizeof i->reserved1);
        simulators(r, "host area", i->host_area, sizeof i->host_area);
        break;
      }
    }
  }

  void check_bitmap(const ElementHeader* e, const std::string& r) {
    if (e->kind == kElementString) {
      if (e->bitmap_id != kNoBitmap) problem(r, "bitmap id", "is " + std::to_string(e->bitmap_id) + "; a readout has none (0xFFFFFFFF)");
      return;
    }
    if (e->bitmap_id == kNoBitmap) {
      problem(r, "bitmap id", "is 0xFFFFFFFF (none), but a " + std::string(kind_name(e->kind)) + " draws a bitmap");
      return;
    }
    host::Bitmap bitmap;
    std::string error;
    if (!host_.load_bitmap(e->bitmap_id, &bitmap, &error)) {
      problem(r, "bitmap id", error);
      return;
    }
    if (e == root_) root_bitmap_ = bitmap;
  }

  void check_failures(const ElementHeader* e, const std::string& r) {
    if (!e->failure_list) return;
    const std::string f = "failure list";
    if (!pointer(r, f, e->failure_list, sizeof(FailureEntry))) return;
    for (int k = 0;; ++k) {
      const FailureEntry* entry = e->failure_list + k;
      if (!image_.contains(entry, sizeof *entry)) {
        problem(r, f, "runs past the end of the module without its end entry (all three words 0) after " + entries(k));
        unsafe_ = true;
        return;
      }
      if (entry->key == 0) {
        if (entry->action || entry->reserved)
          problem(r, f, "entry " + std::to_string(k + 1) + " has key 0 but is not an end entry: action " +
                            std::to_string(entry->action) + ", reserved " + hex(entry->reserved));
        return;
      }
      if (entry->reserved)
        problem(r, f, "entry " + std::to_string(k + 1) + " has reserved word " + hex(entry->reserved) +
                          ", not 0 (is the list missing its end entry?)");
      if (k + 1 == kMaxFailures) {
        problem(r, f, "has no end entry (all three words 0) within " + std::to_string(kMaxFailures) + " entries");
        unsafe_ = true;
        return;
      }
    }
  }

  void check_next_list(const ElementHeader* e, const std::string& r, std::vector<const ElementHeader*>* children) {
    if (!e->next_list) return;
    const std::string f = "next list";
    if (!pointer(r, f, e->next_list, sizeof(ElementHeader*))) return;
    for (int k = 0;; ++k) {
      ElementHeader* const* entry = e->next_list + k;
      if (!image_.contains(entry, sizeof *entry)) {
        problem(r, f, "runs past the end of the module without its null end after " + entries(k));
        unsafe_ = true;
        children->clear();
        return;
      }
      if (!*entry) return;
      if (k == kMaxChildren) {
        problem(r, f, "has no null end within " + std::to_string(kMaxChildren) + " entries");
        unsafe_ = true;
        children->clear();
        return;
      }
      children->push_back(*entry);
    }
  }

  void check_variable(const std::string& r, const std::string& f, const HostVariable& v) {
    if (v.pointer || v.type || !zero_double(v.value) || !zero_double(v.previous_value))
      problem(r, f, "pointer, type, value and previous value are the simulator's and must be zero in the definition");
  }

  void check_needle(const NeedleElement* n, const std::string& r) {
    check_variable(r, "variable", n->variable);
    routine(r, "value callback", reinterpret_cast<const void*>(n->value_callback), true);
    reserved(r, "reserved", n->reserved1, sizeof n->reserved1);
    simulators(r, "host area", n->host_area, sizeof n->host_area);
    const std::string f = "calibration table";
    if (n->calibration_count == 0) {
      problem(r, "calibration count", "is 0: the needle has no calibration points");
      return;
    }
    if (n->calibration_count > kMaxCalibrationPoints) {
      problem(r, "calibration count", "is " + std::to_string(n->calibration_count) + ", implausibly many");
      unsafe_ = true;
      return;
    }
    if (!pointer(r, f, n->calibration_table, n->calibration_count * sizeof(CalibrationPoint))) return;
    auto shared = tables_.find(n->calibration_table);
    if (shared != tables_.end())
      problem(r, f, "is the table of " + name(shared->second) + " too; each needle needs a table of its own");
    else
      tables_[n->calibration_table] = &n->header;
    const CalibrationPoint* t = n->calibration_table;
    for (uint32_t k = 0; k < n->calibration_count; ++k) {
      std::string point = "point " + std::to_string(k + 1);
      if (isnan(t[k].value)) problem(r, f, point + " has a value that is not a number");
      else if (k > 0 && !(t[k].value > t[k - 1].value))
        problem(r, f, "not in ascending order: " + point + " (" + number(t[k].value) + ") does not lie above point " +
                          std::to_string(k) + " (" + number(t[k - 1].value) + ")");
      if (!zero_double(t[k].degrees)) problem(r, f, point + " degrees is the simulator's and must be 0.0 in the definition");
      if (t[k].x == n->header.position_x && t[k].y == n->header.position_y)
        problem(r, f, point + " lies on the pivot, so it gives no direction");
    }
  }

  void check_readout(const StringElement* s, const std::string& r) {
    for (int k = 0; k < 3; ++k) check_variable(r, "variable " + std::to_string(k + 1), s->variables[k]);
    reserved(r, "reserved (offset 144)", s->reserved1, sizeof s->reserved1);
    routine(r, "value callback", reinterpret_cast<const void*>(s->value_callback), true);
    if (!s->value_callback) problem(r, "value callback", "is null: nothing ever writes the readout's text");
    simulators(r, "text buffer", &s->text_buffer, sizeof s->text_buffer);
    expect(r, "reserved (offset 188)", s->reserved2, 0);
    if (s->box_width <= 0 || s->box_height <= 0)
      problem(r, "box size", "is " + std::to_string(s->box_width) + " by " + std::to_string(s->box_height) +
                                 "; a readout needs a box to draw in");
    reserved(r, "reserved (offset 200)", s->reserved3, sizeof s->reserved3);
    const char* colours[] = {"text colour", "box colour", "third colour"};
    const uint32_t values[] = {s->text_colour, s->box_colour, s->third_colour};
    for (int k = 0; k < 3; ++k)
      if (values[k] > 0xFFFFFF) problem(r, colours[k], "is " + hex(values[k]) + ", not a COLORREF (0x00BBGGRR)");
    reserved(r, "reserved (offset 220)", s->reserved4, sizeof s->reserved4);
    const char* face = s->font_face;
    size_t length = strnlen(face, sizeof s->font_face);
    if (length == sizeof s->font_face) problem(r, "font face", "has no NUL within its 32 bytes");
    else if (length == 0) problem(r, "font face", "is empty");
    else if (!all_zero(face + length, sizeof s->font_face - length)) problem(r, "font face", "is not zero-filled after its NUL");
    if (s->font_weight > 1000) problem(r, "font weight", "is " + std::to_string(s->font_weight) + ", beyond the weight scale (0 to 1000)");
    if (s->character_count == 0 || s->character_count > kMaxCharacters)
      problem(r, "character count", "is " + std::to_string(s->character_count) + ", not 1 to " + std::to_string(kMaxCharacters));
    simulators(r, "host area", s->host_area, sizeof s->host_area);
  }

  void check_mouse_list() {
    host_.clear_calls();
    host_.clear_violations();
    host_.install(0);
    const MouseRegion* list = nullptr;
    bool registered = false;
    for (const host::ServiceCall& call : host_.calls()) {
      if (call.slot == kServiceMouseInstall && call.args.size() == 3) {
        list = reinterpret_cast<const MouseRegion*>(uintptr_t(call.args[0]));
        if (call.args[1] != uint32_t(reinterpret_cast<uintptr_t>(host_.gauge())))
          problem("GaugeHeader", "install", "hands the mouse-list install " + hex(call.args[1]) + ", not the gauge header");
        const host::ElementState* background = host_.elements().empty() ? nullptr : &host_.elements()[0];
        if (background && background->image) {
          uint32_t expected = uint32_t(reinterpret_cast<uintptr_t>(background->image.get())) + 4;
          if (call.args[2] != expected)
            problem("GaugeHeader", "install",
                    "hands the mouse-list install " + hex(call.args[2]) + ", not the background's image + 4 (" +
                        hex(expected) + ")");
        }
      }
      if (call.slot == kServiceMouseRegister) registered = true;
    }
    host_.kill();
    if (list) {
      if (!registered) problem("GaugeHeader", "install", "installs a mouse-region list but never registers it");
      report_->mouse_list_checked = true;
      if (pointer("mouse-region list", "", list, sizeof(MouseRegion))) check_mouse_regions(list);
    }
    // What the host saw going wrong, unless a message above already says it.
    for (const std::string& v : host_.violations()) {
      bool known = false;
      for (const Problem& p : report_->problems) known = known || v.find(p.message) != std::string::npos;
      if (!known) problem("gauge install and kill", "", v);
    }
    host_.clear_violations();
  }

  // The grammar is the host's own check; a list that passes it is walked
  // again for what only the module's image can tell: where the callbacks
  // point, and whether each child lies inside its parent's box.
  void check_mouse_regions(const MouseRegion* list) {
    std::vector<std::string> grammar = host::check_list(list);
    for (const std::string& line : grammar) problem("MouseRegionList", "", line);
    if (!grammar.empty()) return;
    std::vector<const MouseRegion*> open;
    for (int k = 0;; ++k) {
      const MouseRegion* m = list + k;
      const std::string r = "MouseRegionList", at = "list[" + std::to_string(k) + "]";
      if (!image_.contains(m, sizeof *m)) {
        problem(r, at, "lies outside the module (" + hex(m) + "; the module is " + image_.range() + ")");
        return;
      }
      report_->mouse_regions = k + 1;
      switch (m->region_type) {
        case kMouseParent: open.push_back(m); break;
        case kMouseEndParent: open.pop_back(); break;
        case kMouseChild: {
          routine(r, at + " callback", reinterpret_cast<const void*>(m->callback), true);
          const MouseRegion* parent = open.back();
          bool sized = parent->box_width > 0 && parent->box_height > 0;
          if (sized && (m->box_x < 0 || m->box_y < 0 || m->box_x + m->box_width > parent->box_width ||
                        m->box_y + m->box_height > parent->box_height))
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

  host::Host& host_;
  Image image_;
  CheckReport* report_;
  const ElementHeader* root_ = nullptr;
  host::Bitmap root_bitmap_;
  std::map<const ElementHeader*, int> index_;
  std::vector<const ElementHeader*> order_;
  std::map<const CalibrationPoint*, const ElementHeader*> tables_;
  bool unsafe_ = false;
};

}  // namespace

CheckReport check_module(host::Host& host) {
  CheckReport report;
  Checker(host, &report).run();
  return report;
}

}  // namespace bench
