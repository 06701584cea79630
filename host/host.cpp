#include "host.h"

#include <windows.h>

#include <math.h>
#include <string.h>

namespace host {

void fill_service_table(PanelServiceTable* table);

namespace {

Host* g_active = nullptr;

constexpr uint32_t kImageSignature = 0x474D4947;  // "GIMG"

std::string hex(const void* p) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", unsigned(reinterpret_cast<uintptr_t>(p)));
  return text;
}

}  // namespace

Host::Host() { fill_service_table(&table_); }

Host::~Host() {
  if (g_active == this) g_active = nullptr;
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

Host* Host::active() { return g_active; }
void Host::activate() { g_active = this; }

bool Host::load(const std::string& path, std::string* error) {
  activate();
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = path + ": Windows could not load it as a library (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  module_ = module;
  linkage_ = reinterpret_cast<ModuleLinkage*>(GetProcAddress(module, "Linkage"));
  import_table_ = reinterpret_cast<HostImportTable*>(GetProcAddress(module, "ImportTable"));
  if (!linkage_ || !import_table_) {
    *error = path + ": not a gauge module: it exports no " + (linkage_ ? "ImportTable" : "Linkage");
    return false;
  }
  gauge_ = linkage_->gauges[0];
  if (!gauge_) {
    *error = path + ": the module's Linkage lists no gauge";
    return false;
  }
  // The simulator writes its table into the panel-service entry.
  bool bound = false;
  for (ImportEntry* entry = &import_table_->panel_services; entry->import_id != 0; ++entry) {
    if (entry->import_id == kImportPanelServices) {
      entry->pointer = &table_;
      bound = true;
    }
  }
  if (!bound) {
    *error = path + ": the module's ImportTable has no panel-service entry (id 15)";
    return false;
  }
  return true;
}

void Host::query() { activate(); gauge_->routines.query(); }
void Host::install(uint32_t param) { activate(); gauge_->routines.install(param); }
void Host::initialize() { activate(); gauge_->routines.initialize(); }
void Host::update() { activate(); gauge_->routines.update(); }
void Host::generate(uint32_t param) { activate(); gauge_->routines.generate(param); }
void Host::draw() { activate(); gauge_->routines.draw(); }
void Host::kill() { activate(); gauge_->routines.kill(); }
void Host::module_init() { activate(); linkage_->init(); }
void Host::module_deinit() { activate(); linkage_->deinit(); }

double Host::variable(uint32_t id) const {
  auto it = variables_.find(id);
  return it == variables_.end() ? 0.0 : it->second;
}

void Host::refresh(HostVariable* variable) {
  if (variable->id == 0) return;
  variable->previous_value = variable->value;
  variable->value = this->variable(variable->id);
}

ElementState* Host::state_of(const ElementHeader* element) {
  for (auto& state : elements_) {
    if (state.element == element) return &state;
  }
  return nullptr;
}

bool Host::load_bitmap(uint32_t id, Bitmap* out, std::string* error) const {
  HMODULE module = static_cast<HMODULE>(module_);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  if (!resource) {
    *error = "bitmap " + std::to_string(id) + " is not among the module's resources";
    return false;
  }
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(module, resource);
  if (!data) {
    *error = "bitmap " + std::to_string(id) + " could not be loaded";
    return false;
  }
  std::string why;
  if (!decode_dib(static_cast<const uint8_t*>(data), size, out, &why)) {
    *error = "bitmap " + std::to_string(id) + " " + why;
    return false;
  }
  return true;
}

bool Host::walk(ElementHeader* root, std::vector<std::pair<ElementHeader*, ElementHeader*>>* order,
                std::vector<int>* depths) {
  // Depth-first, each element before its children, children in list order.
  constexpr size_t kMaxElements = 256;
  constexpr size_t kMaxChildren = 64;
  struct Pending { ElementHeader* element; ElementHeader* parent; int depth; };
  std::vector<Pending> stack{{root, nullptr, 0}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    for (auto& seen : *order) {
      if (seen.first == p.element) {
        violation("element " + hex(p.element) + " is reached twice in the element tree");
        return false;
      }
    }
    if (order->size() == kMaxElements) {
      violation("the element tree has more than " + std::to_string(kMaxElements) + " elements");
      return false;
    }
    order->push_back({p.element, p.parent});
    depths->push_back(p.depth);
    if (!p.element->next_list) continue;
    std::vector<ElementHeader*> children;
    for (ElementHeader* const* child = p.element->next_list; *child; ++child) {
      if (children.size() == kMaxChildren) {
        violation("the next list of element " + hex(p.element) + " does not end");
        return false;
      }
      children.push_back(*child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, p.element, p.depth + 1});
  }
  return true;
}

void Host::element_install(ElementHeader* root, uint32_t /*param*/) {
  if (installed_) element_kill(root);
  std::vector<std::pair<ElementHeader*, ElementHeader*>> order;
  std::vector<int> depths;
  if (!root) {
    violation("element-tree install with a null root element");
    return;
  }
  if (!walk(root, &order, &depths)) return;
  elements_.clear();
  elements_.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    ElementState& state = elements_[i];
    ElementHeader* e = order[i].first;
    state.element = e;
    state.parent = order[i].second;
    state.depth = depths[i];
    if (e->bitmap_id != kNoBitmap) {
      std::string error;
      if (!load_bitmap(e->bitmap_id, &state.bitmap, &error)) violation("element " + hex(e) + ": " + error);
    }
    switch (e->kind) {
      case kElementStaticImage: {
        auto* image_element = reinterpret_cast<StaticImageElement*>(e);
        state.image.reset(new HostImage{kImageSignature, state.bitmap.width, state.bitmap.height, &state.bitmap});
        image_element->image = state.image.get();
        break;
      }
      case kElementNeedle: {
        auto* needle = reinterpret_cast<NeedleElement*>(e);
        state.angle = needle_angle(*needle, -INFINITY);
        for (uint32_t k = 0; k < needle->calibration_count; ++k) {
          needle->calibration_table[k].degrees = needle_angle(*needle, needle->calibration_table[k].value);
        }
        break;
      }
      case kElementString: {
        auto* readout = reinterpret_cast<StringElement*>(e);
        if (readout->character_count > 256) {
          violation("readout " + hex(e) + " has an implausible character count " +
                    std::to_string(readout->character_count));
          break;
        }
        state.text.assign(readout->character_count + 1 + kTextGuardBytes, char(kTextGuardFill));
        memset(state.text.data(), 0, readout->character_count + 1);
        readout->text_buffer = state.text.data();
        break;
      }
      case kElementIcon:
        break;
      default:
        violation("element " + hex(e) + " has unknown kind " + std::to_string(e->kind));
    }
  }
  installed_ = true;
}

void Host::check_text_guard(const ElementState& state) {
  auto* readout = reinterpret_cast<const StringElement*>(state.element);
  size_t count = readout->character_count;
  for (size_t k = count + 1; k < state.text.size(); ++k) {
    if (uint8_t(state.text[k]) != kTextGuardFill) {
      violation("readout " + hex(state.element) + " wrote past its text buffer of " + std::to_string(count + 1) +
                " bytes");
      return;
    }
  }
  if (memchr(state.text.data(), 0, count + 1) == nullptr) {
    violation("readout " + hex(state.element) + " left its text without a terminating zero");
  }
}

void Host::element_update(ElementHeader* root) {
  if (!installed_ || elements_.empty() || elements_[0].element != root) {
    violation("element-tree update of a tree that is not installed");
    return;
  }
  for (ElementState& state : elements_) {
    ElementHeader* e = state.element;
    switch (e->kind) {
      case kElementNeedle: {
        auto* needle = reinterpret_cast<NeedleElement*>(e);
        refresh(&needle->variable);
        state.value = needle->value_callback ? needle->value_callback(&needle->variable) : needle->variable.value;
        state.angle = needle_angle(*needle, state.value);
        break;
      }
      case kElementString: {
        auto* readout = reinterpret_cast<StringElement*>(e);
        for (HostVariable& v : readout->variables) refresh(&v);
        if (readout->text_buffer != state.text.data()) {
          violation("readout " + hex(e) + " has lost its text buffer");
          break;
        }
        if (readout->value_callback) {
          state.value = readout->value_callback(readout->variables[0].value);
          check_text_guard(state);
        }
        break;
      }
      case kElementIcon: {
        auto* icon = reinterpret_cast<IconElement*>(e);
        refresh(&icon->variable);
        break;
      }
      default:
        break;
    }
  }
}

void Host::element_draw(ElementHeader* root) {
  if (!installed_ || elements_.empty() || elements_[0].element != root) {
    violation("element-tree draw of a tree that is not installed");
    return;
  }
  for (ElementState& state : elements_) state.drawn = (state.element->image_flags & HiddenBit) == 0;
}

void Host::element_kill(ElementHeader* root) {
  if (!installed_) return;
  if (elements_.empty() || elements_[0].element != root) violation("element-tree kill of another tree");
  for (ElementState& state : elements_) {
    if (state.element->kind == kElementStaticImage) reinterpret_cast<StaticImageElement*>(state.element)->image = nullptr;
    if (state.element->kind == kElementString) reinterpret_cast<StringElement*>(state.element)->text_buffer = nullptr;
    released_.push_back(std::move(state));
  }
  elements_.clear();
  installed_ = false;
}

double Host::needle_angle(const NeedleElement& needle, double value) {
  const CalibrationPoint* table = needle.calibration_table;
  uint32_t count = needle.calibration_count;
  if (!table || count == 0) return 0.0;
  double px = needle.header.position_x, py = needle.header.position_y;
  auto raw = [&](uint32_t k) { return atan2(table[k].y - py, table[k].x - px) * 180.0 / 3.14159265358979323846; };
  // Unwind the points' angles into one run, each within half a turn of the last.
  double previous = raw(0);
  if (count == 1 || isnan(value) || value <= table[0].value) return previous;
  for (uint32_t k = 1; k < count; ++k) {
    double angle = raw(k);
    while (angle - previous > 180.0) angle -= 360.0;
    while (angle - previous <= -180.0) angle += 360.0;
    if (value <= table[k].value) {
      double span = table[k].value - table[k - 1].value;
      double f = span > 0 ? (value - table[k - 1].value) / span : 1.0;
      return previous + f * (angle - previous);
    }
    previous = angle;
  }
  return previous;
}

void Host::gauge_position(const ElementState& state, int32_t* x, int32_t* y) const {
  const ElementHeader* root = elements_.empty() ? state.element : elements_[0].element;
  *x = state.element->position_x;
  *y = state.element->position_y;
  if (state.element != root) {
    *x += root->position_x;
    *y += root->position_y;
  }
}

}  // namespace host
