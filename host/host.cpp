/*
 * Loads a gauge module into the process, lets it call back through a service table, and keeps the
 * module's element tree up to date as a simulator would. load checks the module's exported records
 * before using them and writes the table's address into its import table, so it must succeed
 * before the gauge routines are called. Those calls make their host the active one and run between
 * enter and leave, which name the running routine and guard the x87 control word. element_install
 * builds one ElementState per element in drawing order; element_update and element_draw work on
 * those states, and element_kill moves them to a second list that keeps their memory alive. Misuse
 * found on the way is recorded as a violation and does not stop the host.
 */
#include "host.h"

#include <windows.h>

#include <math.h>
#include <string.h>

#include <algorithm>

#include "module_file.h"
#include "wide_text.h"

namespace host {

void fill_service_table(PanelServiceTable* table);

namespace {

// The host whose activate ran last; null before the first activation and again once that host is
// destroyed.
Host* g_active = nullptr;

// Stored little-endian, the number lies in memory as the bytes 47 49 4D 47, which read "GIMG".
constexpr uint32_t kImageSignature = 0x474D4947;  // "GIMG"

// Eight digits suit a 32-bit address: with "0x" and the closing zero the text takes 11 of the 16
// bytes.
std::string hex(const void* p) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", unsigned(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// fnstcw is the form that does not wait, so reading the word cannot itself raise a pending x87
// exception.
uint16_t read_x87_control() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// True when every page of [address, address + size) is committed and allows `access`.
bool memory_allows(const void* address, size_t size, DWORD access) {
  // A range that wraps past the top of the address space is refused on the next line; without that
  // test the loop would not run and the answer would be true. An empty range passes.
  uintptr_t p = reinterpret_cast<uintptr_t>(address), end = p + size;
  if (end < p) return false;
  while (p < end) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<void*>(p), &info, sizeof info) || info.State != MEM_COMMIT) return false;
    // A guard page is refused although its protection bits match, because the first touch of it
    // raises an exception.
    if ((info.Protect & access) == 0 || (info.Protect & PAGE_GUARD)) return false;
    // VirtualQuery describes a run of pages with equal attributes, so the walk jumps to the end of
    // that run. A range across two sections takes two rounds, each judged by its own protection.
    p = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// Each page protection is a bit of its own, so one AND tests for the whole set. No-access and
// execute-only pages are absent and therefore fail.
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
// Copy-on-write pages count as writable: the write succeeds and gives the process a private copy
// of the page.
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

}  // namespace

// `root` matters for a static image alone; the other kinds have the same word wherever they stand
// in the tree.
const char* kind_word(uint32_t kind, bool root) {
  switch (kind) {
    case kElementStaticImage: return root ? "background" : "image";
    case kElementNeedle: return "needle";
    case kElementString: return "readout";
    case kElementIcon: return "lamp";
  }
  return "element";
}

// The text is pushed against the end of its last usable page. With 4096-byte pages and size 9, one
// page is usable, the region is 8192 bytes, and data_ starts at offset 4087, so data_[9] is the
// first byte of the no-access page. A write before data_ is not caught this way. VirtualAlloc
// hands out zeroed pages, so a new buffer holds an empty text.
TextBuffer::TextBuffer(size_t size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  size_t page = info.dwPageSize;
  size_t pages = (size + page - 1) / page;
  region_size_ = (pages + 1) * page;
  region_ = VirtualAlloc(nullptr, region_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!region_) throw std::bad_alloc();
  DWORD old;
  VirtualProtect(static_cast<char*>(region_) + pages * page, page, PAGE_NOACCESS, &old);
  data_ = static_cast<char*>(region_) + pages * page - size;
  size_ = size;
}

TextBuffer::~TextBuffer() { release(); }

// The members' default initialisers run first, so the assignment's release finds a null region and
// frees nothing.
TextBuffer::TextBuffer(TextBuffer&& other) noexcept { *this = std::move(other); }

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_, size_ = other.size_, region_ = other.region_, region_size_ = other.region_size_;
    // The source must forget the region, or both destructors would free it. The bytes themselves
    // do not move, so a pointer the module holds stays good after a move.
    other.data_ = nullptr, other.size_ = 0, other.region_ = nullptr, other.region_size_ = 0;
  }
  return *this;
}

void TextBuffer::release() {
  // MEM_RELEASE requires a size of 0 and frees the whole region, the no-access page included.
  if (region_) VirtualFree(region_, 0, MEM_RELEASE);
  region_ = nullptr, data_ = nullptr, size_ = 0;
}

// region_ is tested as well because release leaves region_size_ as it was. The first address that
// counts is one past the last text byte.
bool TextBuffer::guards(uintptr_t address) const {
  uintptr_t end = reinterpret_cast<uintptr_t>(data_ + size_);
  return region_ && address >= end && address < reinterpret_cast<uintptr_t>(region_) + region_size_;
}

// The table is filled before load can hand out its address. The module keeps a pointer to table_
// itself, so the host must stay where it is while the module is loaded.
Host::Host() { fill_service_table(&table_); }

Host::~Host() {
  if (g_active == this) g_active = nullptr;
  if (module_) {
    // Unloading can run the library's entry routine, so it is bracketed like other calls. A watch
    // that is still set is told of it and must therefore outlive the host, or be removed with
    // set_watch(nullptr) first.
    enter(Routine::kEntry, 0);
    FreeLibrary(static_cast<HMODULE>(module_));
    leave();
  }
}

// The size is compared first so that the subtraction cannot wrap. With a module of 0x5000 bytes, 4
// bytes at offset 0x4FFE fail, as 0x4FFE is above 0x4FFC. Before load has found module_size_, a
// non-empty range does not pass.
bool Host::in_module(const void* address, size_t size) const {
  uintptr_t p = reinterpret_cast<uintptr_t>(address);
  return module_ && p >= module_base() && size <= module_size_ && p - module_base() <= module_size_ - size;
}

// The control word is saved per call, so a callback run inside a gauge routine is checked against
// the word it started with. Each enter needs its own leave, in reverse order.
void Host::enter(Routine routine, int index) {
  calls_running_.push_back({routine, index, read_x87_control()});
  if (watch_) watch_->calling(routine_name(routine, index));
}

// Needs a matching enter, since it takes the last entry without testing for an empty stack.
void Host::leave() {
  Call call = calls_running_.back();
  calls_running_.pop_back();
  uint16_t cw = read_x87_control();
  if (cw != call.x87_control) {
    // Pending exceptions are cleared before the old word is loaded: that word may unmask one of
    // them, which would then fire at the host's next floating-point instruction. Nothing is
    // cleared when the word is unchanged.
    asm volatile("fnclex\n\tfldcw %0" : : "m"(call.x87_control));
    char text[96];
    snprintf(text, sizeof text, " left the x87 control word at 0x%04X (it was 0x%04X); the host put it back",
             unsigned(cw), unsigned(call.x87_control));
    violation(routine_name(call.routine, call.index) + text);
  }
  // When calls nest, the watch gets the outer routine's name back, for example "gauge routine
  // update" after a value callback, and an empty text once no call is left.
  if (watch_) {
    watch_->calling(calls_running_.empty() ? std::string()
                                           : routine_name(calls_running_.back().routine, calls_running_.back().index));
  }
}

std::string Host::routine_name(Routine routine, int index) const {
  switch (routine) {
    case Routine::kNone: return "";
    case Routine::kEntry: return "entry routine";
    case Routine::kModuleInit: return "module init";
    case Routine::kModuleDeinit: return "module deinit";
    case Routine::kQuery: return "gauge routine query";
    case Routine::kInstall: return "gauge routine install";
    case Routine::kInitialize: return "gauge routine initialize";
    case Routine::kUpdate: return "gauge routine update";
    case Routine::kGenerate: return "gauge routine generate";
    case Routine::kDraw: return "gauge routine draw";
    case Routine::kKill: return "gauge routine kill";
    case Routine::kValueCallback:
      // The index is 0-based and looked up in the installed tree. The fallback adds 1 to match the
      // element names, so index 2 gives "element 3" either way; mouse callbacks keep the bare
      // index.
      if (index >= 0 && size_t(index) < elements_.size()) return "value callback of " + elements_[size_t(index)].name;
      return "value callback of element " + std::to_string(index + 1);
    case Routine::kMouseCallback: return "mouse callback of list[" + std::to_string(index) + "]";
  }
  return "";
}

Host* Host::active() { return g_active; }
void Host::activate() { g_active = this; }

bool Host::load(const std::string& path, std::string* error) {
  activate();
  enter(Routine::kEntry, 0);
  // The altered search path finds the libraries the module imports beside
  // it; a full path with an extension never names a system library.
  HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The error code is taken before leave, whose own work could overwrite it. It means something
  // only when the module handle is null.
  DWORD why = GetLastError();
  leave();
  if (!module) {
    *error = path + ": " + load_error_text(path, why);
    return false;
  }
  module_ = module;
  // The image's extent, from its own headers (the loader has accepted them).
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  // If the offset is out of this range, module_size_ stays 0 and the in_module checks below refuse
  // the module.
  if (dos->e_lfanew > 0 && dos->e_lfanew < 4096) {
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const uint8_t*>(module) + dos->e_lfanew);
    module_size_ = nt->OptionalHeader.SizeOfImage;
  }
  linkage_ = reinterpret_cast<ModuleLinkage*>(GetProcAddress(module, "Linkage"));
  import_table_ = reinterpret_cast<HostImportTable*>(GetProcAddress(module, "ImportTable"));
  if (!linkage_ || !import_table_) {
    *error = path + ": not a gauge module: it exports no " + (linkage_ ? "ImportTable" : "Linkage");
    return false;
  }
  // The tests on each record follow one pattern: inside the module, then readable, and only then
  // followed. The order matters, as each pointer comes out of the record checked before it.
  if (!in_module(linkage_, sizeof(ModuleLinkage)) || !memory_allows(linkage_, sizeof(ModuleLinkage), kReadable)) {
    *error = path + ": the module's Linkage export lies outside the module";
    return false;
  }
  // Only the first gauge that Linkage lists is used.
  gauge_ = linkage_->gauges[0];
  if (!gauge_) {
    *error = path + ": the module's Linkage lists no gauge";
    return false;
  }
  if (!in_module(gauge_, sizeof(GaugeHeader)) || !memory_allows(gauge_, sizeof(GaugeHeader), kReadable)) {
    // From here on, a gauge that fails a test is dropped, because root() follows
    // gauge_->element_list whenever gauge_ is set.
    gauge_ = nullptr;
    *error = path + ": the module's Linkage points its gauge outside the module";
    return false;
  }
  const char* name = gauge_->name;
  bool name_ok = in_module(name, 1) && memory_allows(name, 1, kReadable);
  // Each next byte is tested before the loop reads it, so the scan cannot run off the module's
  // end. A name may have 256 characters; a non-zero byte at index 256 refuses it.
  for (size_t k = 0; name_ok && name[k]; ++k) {
    if (k == 256 || !in_module(name + k + 1, 1) || !memory_allows(name + k + 1, 1, kReadable)) name_ok = false;
  }
  if (!name_ok) {
    gauge_ = nullptr;
    *error = path + ": the gauge's name is not a text inside the module";
    return false;
  }
  // This covers the list's first slot, which is what root() reads; the root pointer stored there
  // is not tested here.
  if (!in_module(gauge_->element_list, sizeof(ElementHeader*)) ||
      !memory_allows(gauge_->element_list, sizeof(ElementHeader*), kReadable)) {
    gauge_ = nullptr;
    *error = path + ": the gauge's element list points outside the module";
    return false;
  }
  // The simulator writes its table into the panel-service entry.
  bool bound = false;
  // The entry with id 0 that ends the table must be among the first 64.
  constexpr size_t kMaxImports = 64;
  ImportEntry* entry = &import_table_->panel_services;
  for (size_t k = 0;; ++k, ++entry) {
    // The whole entry is tested before its id is read, so a table without an end gives an error
    // and not a fault.
    if (k == kMaxImports || !in_module(entry, sizeof *entry) || !memory_allows(entry, sizeof *entry, kReadable)) {
      *error = path + ": the module's ImportTable does not end inside the module";
      return false;
    }
    if (entry->import_id == 0) break;
    if (entry->import_id == kImportPanelServices) {
      // Read access was enough to scan the table; the entry to be filled must also accept a write.
      if (!memory_allows(&entry->pointer, sizeof entry->pointer, kWritable)) {
        *error = path + ": the module's ImportTable lies in read-only memory, where the host cannot write";
        return false;
      }
      // The scan goes on after this, so a second panel-service entry would be bound too, and the
      // end of the table is still checked.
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

// Activates on each call because another host may have been active since. Needs a successful load:
// neither the records nor the routine pointers are tested for null.
#define HOST_CALL(routine, call) \
  do {                            \
    activate();                   \
    enter(routine, 0);            \
    call;                         \
    leave();                      \
  } while (0)

void Host::query() { HOST_CALL(Routine::kQuery, gauge_->routines.query()); }
void Host::install(uint32_t param) { HOST_CALL(Routine::kInstall, gauge_->routines.install(param)); }
void Host::initialize() { HOST_CALL(Routine::kInitialize, gauge_->routines.initialize()); }
void Host::update() { HOST_CALL(Routine::kUpdate, gauge_->routines.update()); }
void Host::generate(uint32_t param) { HOST_CALL(Routine::kGenerate, gauge_->routines.generate(param)); }
void Host::draw() { HOST_CALL(Routine::kDraw, gauge_->routines.draw()); }
void Host::kill() { HOST_CALL(Routine::kKill, gauge_->routines.kill()); }
void Host::module_init() { HOST_CALL(Routine::kModuleInit, linkage_->init()); }
void Host::module_deinit() { HOST_CALL(Routine::kModuleDeinit, linkage_->deinit()); }

#undef HOST_CALL

double Host::variable(uint32_t id) const {
  // Uses find so that asking for an unset id does not add it to the store.
  auto it = variables_.find(id);
  return it == variables_.end() ? 0.0 : it->second;
}

// The old value must be saved before it is overwritten. If the record holds 5 and the store 7, it
// becomes previous 5, value 7; a second refresh with the store unchanged gives 7 and 7.
void Host::refresh(HostVariable* variable) {
  if (variable->id == 0) return;
  variable->previous_value = variable->value;
  variable->value = this->variable(variable->id);
}

void Host::note_lookup(uint32_t id) {
  // Once 256 ids are held, further ones are dropped without a violation.
  if (looked_up_.size() < 256 && std::find(looked_up_.begin(), looked_up_.end(), id) == looked_up_.end())
    looked_up_.push_back(id);
}

// Null for an element outside the installed tree. The pointer is good only until the next install
// or kill, which empties elements_.
ElementState* Host::state_of(const ElementHeader* element) {
  for (auto& state : elements_) {
    if (state.element == element) return &state;
  }
  return nullptr;
}

const ElementState* Host::text_guarded_by(uintptr_t address) const {
  // Killed elements are searched too, so a late write through an old text pointer can still be
  // traced to its readout.
  for (const auto* list : {&elements_, &released_}) {
    for (const ElementState& state : *list) {
      if (state.text.guards(address)) return &state;
    }
  }
  return nullptr;
}

bool Host::load_bitmap(uint32_t id, Bitmap* out, std::string* error) const {
  HMODULE module = static_cast<HMODULE>(module_);
  // A bitmap resource is stored without the file header of a .bmp file, so it starts with the
  // information header decode_dib expects.
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  if (!resource) {
    *error = "bitmap " + std::to_string(id) + " is not among the module's resources";
    return false;
  }
  HGLOBAL loaded = LoadResource(module, resource);
  // The bytes belong to the loaded module and need no freeing; decode_dib works from them in
  // place.
  const void* data = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(module, resource);
  if (!data) {
    *error = "bitmap " + std::to_string(id) + " could not be loaded";
    return false;
  }
  std::string why;
  // The reason is appended straight after "bitmap <id> ", so it has to read as the rest of that
  // sentence.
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
  // A stack of its own replaces recursion, so a deep or circular tree cannot exhaust the call
  // stack. `order` and `depths` grow together and share indices.
  std::vector<Pending> stack{{root, nullptr, 0}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    // Testing each element as it is taken off the stack also ends cycles: an ancestor met again is
    // already in `order`.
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
    // The list ends at a null pointer; the limit of 64 children stops the scan when none comes.
    for (ElementHeader* const* child = p.element->next_list; *child; ++child) {
      if (children.size() == kMaxChildren) {
        violation("the next list of element " + hex(p.element) + " does not end");
        return false;
      }
      children.push_back(*child);
    }
    // Pushed in reverse because the last one pushed is taken first. A root with children A and B,
    // where A has child C, gives the order root, A, C, B with depths 0, 1, 2, 1.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, p.element, p.depth + 1});
  }
  return true;
}

void Host::element_install(ElementHeader* root, uint32_t /*param*/) {
  // An earlier tree is released first, even if the new one is then refused. After a refusal
  // nothing is installed.
  if (installed_) element_kill(root);
  std::vector<std::pair<ElementHeader*, ElementHeader*>> order;
  std::vector<int> depths;
  if (!root) {
    violation("element-tree install with a null root element");
    return;
  }
  if (!walk(root, &order, &depths)) return;
  elements_.clear();
  // The states are created in one go before the loop, because each HostImage keeps the address of
  // its state's bitmap, and growing the vector later would move it.
  elements_.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    ElementState& state = elements_[i];
    ElementHeader* e = order[i].first;
    state.element = e;
    state.parent = order[i].second;
    state.depth = depths[i];
    state.name = "element " + std::to_string(i + 1) + " (" + kind_word(e->kind, i == 0) +
                 (e->bitmap_id != kNoBitmap ? ", bitmap " + std::to_string(e->bitmap_id) : std::string()) + ")";
    if (e->bitmap_id != kNoBitmap) {
      std::string error;
      // A bitmap that fails to load is reported, but the element stays in the tree and the install
      // goes on.
      if (!load_bitmap(e->bitmap_id, &state.bitmap, &error)) violation("element " + hex(e) + ": " + error);
    }
    switch (e->kind) {
      case kElementStaticImage: {
        auto* image_element = reinterpret_cast<StaticImageElement*>(e);
        // The image record lives on the heap, so the address given to the module survives the
        // state's move into released_.
        state.image.reset(new HostImage{kImageSignature, state.bitmap.width, state.bitmap.height, &state.bitmap});
        image_element->image = state.image.get();
        break;
      }
      case kElementNeedle: {
        auto* needle = reinterpret_cast<NeedleElement*>(e);
        // Minus infinity lies below the calibration values, so the needle starts at its first
        // point's angle, or at 0 without a table.
        state.angle = needle_angle(*needle, -INFINITY);
        for (uint32_t k = 0; k < needle->calibration_count; ++k) {
          // Asking for the angle at the point's own value writes the unwound angle into the
          // module's table, so neighbouring points do not jump by a full turn.
          needle->calibration_table[k].degrees = needle_angle(*needle, needle->calibration_table[k].value);
        }
        break;
      }
      case kElementString: {
        auto* readout = reinterpret_cast<StringElement*>(e);
        // A count this large is taken as a damaged record: no buffer is made and the record's text
        // pointer is left as it was.
        if (readout->character_count > 256) {
          violation("readout " + hex(e) + " has an implausible character count " +
                    std::to_string(readout->character_count));
          break;
        }
        // The extra byte is for the terminating zero; a readout of 8 characters gets 9 bytes.
        state.text = TextBuffer(readout->character_count + 1);
        readout->text_buffer = state.text.data();
        break;
      }
      case kElementIcon:
        break;
      default:
        // An unknown kind is reported but keeps its place, so later elements keep their numbers.
        violation("element " + hex(e) + " has unknown kind " + std::to_string(e->kind));
    }
  }
  installed_ = true;
}

// A write past the buffer faults at once (TextBuffer); what is left to
// check is the terminating zero.
void Host::check_text(const ElementState& state) {
  // The search is limited to the buffer's size, so it cannot run into the no-access page itself.
  if (memchr(state.text.data(), 0, state.text.size()) == nullptr) {
    violation("readout " + hex(state.element) + " left its text without a terminating zero");
  }
}

void Host::element_update(ElementHeader* root) {
  // Only the root that was installed is accepted; the root of a subtree is refused as well.
  if (!installed_ || elements_.empty() || elements_[0].element != root) {
    violation("element-tree update of a tree that is not installed");
    return;
  }
  for (size_t i = 0; i < elements_.size(); ++i) {
    ElementState& state = elements_[i];
    ElementHeader* e = state.element;
    switch (e->kind) {
      case kElementNeedle: {
        auto* needle = reinterpret_cast<NeedleElement*>(e);
        // The variable is refreshed before the callback, which gets the record and may compare the
        // value with the previous one.
        refresh(&needle->variable);
        if (needle->value_callback) {
          enter(Routine::kValueCallback, int(i));
          state.value = needle->value_callback(&needle->variable);
          leave();
        } else {
          // Without a callback the raw variable value drives the needle.
          state.value = needle->variable.value;
        }
        state.angle = needle_angle(*needle, state.value);
        break;
      }
      case kElementString: {
        auto* readout = reinterpret_cast<StringElement*>(e);
        for (HostVariable& v : readout->variables) refresh(&v);
        // The pointer sits in the module's own record and may have been overwritten. It is
        // compared before the callback runs, so the callback is skipped when the text would go
        // elsewhere; the variables are refreshed by then.
        if (readout->text_buffer != state.text.data()) {
          violation("readout " + hex(e) + " has lost its text buffer");
          break;
        }
        if (readout->value_callback) {
          enter(Routine::kValueCallback, int(i));
          // The callback is given the first variable's value, while the others are read from the
          // record. Its text goes into the buffer, and its return value is only kept in the state.
          state.value = readout->value_callback(readout->variables[0].value);
          leave();
          check_text(state);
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
  // Nothing is painted; drawing only notes which elements are shown. Each element goes by its own
  // flag, so hiding a parent leaves its children marked as drawn.
  for (ElementState& state : elements_) state.drawn = (state.element->image_flags & HiddenBit) == 0;
}

// Does nothing when no tree is installed. A wrong root or a mouse list still registered is
// recorded, but the installed tree is released all the same.
void Host::element_kill(ElementHeader* root) {
  if (!installed_) return;
  if (elements_.empty() || elements_[0].element != root) violation("element-tree kill of another tree");
  if (mouse_.registered())
    violation("element-tree kill while the gauge's mouse-region list is still registered: the kill must "
              "unregister the list before it releases the element tree");
  for (ElementState& state : elements_) {
    // The module's pointers are cleared first, then the state moves to released_, which keeps the
    // image record and text buffer allocated for any copy of the pointer the module still holds.
    if (state.element->kind == kElementStaticImage) reinterpret_cast<StaticImageElement*>(state.element)->image = nullptr;
    if (state.element->kind == kElementString) reinterpret_cast<StringElement*>(state.element)->text_buffer = nullptr;
    released_.push_back(std::move(state));
  }
  elements_.clear();
  installed_ = false;
}

// The calibration values must ascend. Without a table the angle is 0. Since screen rows grow
// downwards, atan2 yields clockwise degrees: from a pivot at (50, 50), a point at (100, 50) is at
// 0 and one at (50, 100) at 90.
double Host::needle_angle(const NeedleElement& needle, double value) {
  const CalibrationPoint* table = needle.calibration_table;
  uint32_t count = needle.calibration_count;
  if (!table || count == 0) return 0.0;
  double px = needle.header.position_x, py = needle.header.position_y;
  auto raw = [&](uint32_t k) { return atan2(table[k].y - py, table[k].x - px) * 180.0 / 3.14159265358979323846; };
  // Unwind the points' angles into one run, each within half a turn of the last.
  double previous = raw(0);
  // NaN is tested by name because it fails each comparison and would otherwise end up at the last
  // point.
  if (count == 1 || isnan(value) || value <= table[0].value) return previous;
  for (uint32_t k = 1; k < count; ++k) {
    // Raw angles jump at half a turn. After a point at 170, a raw -170 differs by -340 and becomes
    // 190, so the needle crosses 20 degrees and does not swing back through 340. A step of exactly
    // half a turn is taken clockwise.
    double angle = raw(k);
    while (angle - previous > 180.0) angle -= 360.0;
    while (angle - previous <= -180.0) angle += 360.0;
    // The first point at or above the value ends the search, so of two points with equal values
    // the earlier one wins. With values 0 and 100 at 170 and 190 degrees, value 25 gives 170 +
    // 0.25 * 20 = 175.
    if (value <= table[k].value) {
      double span = table[k].value - table[k - 1].value;
      double f = span > 0 ? (value - table[k - 1].value) / span : 1.0;
      return previous + f * (angle - previous);
    }
    previous = angle;
  }
  // Above the last value the needle rests at the last point. The unwound angle may lie outside
  // -180 to 180.
  return previous;
}

void Host::gauge_position(const ElementState& state, int32_t* x, int32_t* y) const {
  // With no tree installed the element counts as its own root, so its position is returned
  // unchanged.
  const ElementHeader* root = elements_.empty() ? state.element : elements_[0].element;
  *x = state.element->position_x;
  *y = state.element->position_y;
  // Only the root's offset is added, whatever the depth: a root at (2, 3) puts an element at (10,
  // 20) on (12, 23), and parents in between do not count.
  if (state.element != root) {
    *x += root->position_x;
    *y += root->position_y;
  }
}

}  // namespace host
