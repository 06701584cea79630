// The stand-in panel host: loads a gauge module as the simulator does,
// hands it a panel-service table, and plays the simulator's side of every
// call, recording what the module asks of it.
//
// Choices the host makes where the simulator's own behaviour is unknown:
// - Variables: a store maps a variable id to a double (0.0 until set).
//   Refreshing a HostVariable moves its value to the previous value and
//   stores the current value of its id; variables with id 0 bind nothing
//   and are left alone.
// - Element-tree install loads each element's bitmap from the module's
//   own resources, points each static image's image field at a HostImage
//   (bytes 4 to 11: width and height), gives each readout a text buffer of
//   its character count plus one that ends where a no-access page begins
//   (so a write past it faults at once, see TextBuffer), and fills each
//   calibration point's degrees.
// - Positions: every element's position is in pixels of the background,
//   so every non-root element is placed from the root's position.
// - Needle angles: degrees clockwise from pointing right (screen rows grow
//   downwards), of each calibration point as seen from the pivot, unwound
//   into one run and interpolated linearly by value, held at the ends.
// - Kill nulls the image fields and text buffers it set; their memory
//   lives until the host is destroyed, so a stray pointer stays harmless.
// - Every service call is recorded with its slot and arguments. A call of
//   a slot the gauges may not use, or anything the host finds wrong with
//   the records, is recorded as a violation.
// - Every call into the module is bracketed: a CallWatch, when set, learns
//   which routine or callback is running, and the x87 control word the
//   call began with is put back afterwards (pending x87 exceptions
//   cleared); a module that left it changed is a violation.
// - A kill of the element tree while the gauge's mouse-region list is
//   still registered is a violation: the list must go first.
//
// One host is active at a time: the panel services are plain routines, so
// they act on the host that last called into its module.

#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../framework/gauge_records.h"
#include "bitmap.h"
#include "mouse_lists.h"

namespace host {

// The record a static image's image field points at. The mouse-list
// install reads the gauge's size at the image field plus 4.
struct HostImage {
  uint32_t signature;  // "GIMG"
  int32_t width;
  int32_t height;
  const Bitmap* bitmap;
};
static_assert(offsetof(HostImage, width) == 4 && offsetof(HostImage, height) == 8);

// A readout's text buffer: `size` bytes that end where a no-access page
// begins, so a callback that writes past the end faults at that write.
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(size_t size);
  ~TextBuffer();
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char& operator[](size_t i) const { return data_[i]; }
  // True when `address` lies in the no-access page after the buffer.
  bool guards(uintptr_t address) const;

 private:
  void release();
  char* data_ = nullptr;
  size_t size_ = 0;
  void* region_ = nullptr;
  size_t region_size_ = 0;
};

// What the host is calling in the module.
enum class Routine : uint32_t {
  kNone = 0,
  kEntry,  // the library's entry routine, run by the loader
  kModuleInit,
  kModuleDeinit,
  kQuery,
  kInstall,
  kInitialize,
  kUpdate,
  kGenerate,
  kDraw,
  kKill,
  kValueCallback,  // index: the element's, 0-based in drawing order
  kMouseCallback,  // index: the child's in the mouse-region list
};

// Told of every call into the module: `routine` names what is running
// ("value callback of element 3 (needle, bitmap 8192)"), empty when the
// host's own code runs again.
class CallWatch {
 public:
  virtual ~CallWatch() = default;
  virtual void calling(const std::string& routine) = 0;
};

// What the host knows of one element of the installed tree.
struct ElementState {
  ElementHeader* element = nullptr;
  ElementHeader* parent = nullptr;
  int depth = 0;
  Bitmap bitmap;                   // empty for readouts
  std::unique_ptr<HostImage> image;  // static images
  TextBuffer text;                 // readouts: character count + 1
  double value = 0.0;              // needle or readout: the callback's last result
  double angle = 0.0;              // needle: degrees clockwise from pointing right
  bool drawn = false;              // shown in the last draw
  std::string name;                // "element 3 (needle, bitmap 8192)"
};

struct ServiceCall {
  uint32_t slot;
  std::vector<uint32_t> args;
  bool operator==(const ServiceCall&) const = default;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the module, reads Linkage, binds ImportTable to this host's
  // service table. Returns false with a reason when it is no gauge module.
  // The path is UTF-8.
  bool load(const std::string& path, std::string* error);

  // The module's extent in memory, once loaded.
  uintptr_t module_base() const { return reinterpret_cast<uintptr_t>(module_); }
  size_t module_size() const { return module_size_; }
  // True when [address, address + size) lies inside the loaded module.
  bool in_module(const void* address, size_t size) const;

  // Tells `watch` of every call into the module from now on (null: none).
  void set_watch(CallWatch* watch) { watch_ = watch; }
  // Name of a routine or callback, as messages give it.
  std::string routine_name(Routine routine, int index) const;

  void* module_handle() const { return module_; }
  ModuleLinkage* linkage() const { return linkage_; }
  HostImportTable* import_table() const { return import_table_; }
  GaugeHeader* gauge() const { return gauge_; }
  PanelServiceTable* service_table() { return &table_; }
  ElementHeader* root() const { return gauge_ ? *gauge_->element_list : nullptr; }

  // The simulator's calls of the gauge's routines.
  void query();
  void install(uint32_t param = 0);
  void initialize();
  void update();
  void generate(uint32_t param = 0);
  void draw();
  void kill();
  void module_init();
  void module_deinit();

  // Makes this host the one the panel services act on.
  void activate();

  // Variable store.
  void set_variable(uint32_t id, double value) { variables_[id] = value; }
  double variable(uint32_t id) const;
  void refresh(HostVariable* variable);
  // Ids of the variables the module looked up itself (variable lookup
  // service), each once, in the order first asked; at most 256.
  const std::vector<uint32_t>& looked_up() const { return looked_up_; }
  void note_lookup(uint32_t id);

  // Observations.
  const std::vector<ServiceCall>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  const std::vector<std::string>& violations() const { return violations_; }
  void clear_violations() { violations_.clear(); }
  void violation(const std::string& what) { violations_.push_back(what); }
  const std::vector<ElementState>& elements() const { return elements_; }
  ElementState* state_of(const ElementHeader* element);
  // The readout whose text buffer's no-access page holds `address`, if any.
  const ElementState* text_guarded_by(uintptr_t address) const;
  bool installed() const { return installed_; }
  MouseLists& mouse() { return mouse_; }

  // Needle angle for a value, by the needle's calibration table.
  static double needle_angle(const NeedleElement& needle, double value);
  // The element's top-left (or pivot) in gauge pixels: the root's position
  // plus the element's, for every element but the root.
  void gauge_position(const ElementState& state, int32_t* x, int32_t* y) const;

  // Loads bitmap `id` from the module's resources.
  bool load_bitmap(uint32_t id, Bitmap* out, std::string* error) const;

  // Service implementations; the table's routines forward here.
  void record(uint32_t slot, std::vector<uint32_t> args) { calls_.push_back({slot, std::move(args)}); }
  void element_install(ElementHeader* root, uint32_t param);
  void element_update(ElementHeader* root);
  void element_draw(ElementHeader* root);
  void element_kill(ElementHeader* root);

  static Host* active();

 private:
  // Collects the tree below `root` in drawing order; reports a cycle, an
  // element reached twice or a next list that does not end.
  bool walk(ElementHeader* root, std::vector<std::pair<ElementHeader*, ElementHeader*>>* order,
            std::vector<int>* depths);
  void check_text(const ElementState& state);

 public:
  // Brackets one call into the module (see CallWatch); calls nest.
  void enter(Routine routine, int index);
  void leave();

 private:
  struct Call { Routine routine; int index; uint16_t x87_control; };
  std::vector<Call> calls_running_;
  CallWatch* watch_ = nullptr;
  size_t module_size_ = 0;

  void* module_ = nullptr;
  ModuleLinkage* linkage_ = nullptr;
  HostImportTable* import_table_ = nullptr;
  GaugeHeader* gauge_ = nullptr;
  PanelServiceTable table_{};
  std::map<uint32_t, double> variables_;
  std::vector<ServiceCall> calls_;
  std::vector<std::string> violations_;
  std::vector<uint32_t> looked_up_;
  std::vector<ElementState> elements_;
  std::vector<ElementState> released_;  // killed elements, kept until the host goes
  bool installed_ = false;
  MouseLists mouse_;
};

// Name of a service slot, for messages ("element-tree update (27)").
std::string slot_name(uint32_t slot);

// An element kind as a panel builder names it: "background" (the root
// static image), "image", "needle", "readout", "lamp", or "element".
const char* kind_word(uint32_t kind, bool root);

}  // namespace host

#endif  // HOST_HOST_H
