// TEMPORARY stand-in for the worker's Session while it is being built:
// runs the module in this process. Deleted once the worker lands.
#include <windows.h>

#include <string.h>

#include <map>

#include "host.h"
#include "render.h"
#include "session.h"

namespace bench {

// Implements bench::Session by calling the module through a host::Host in the same process. open
// creates the Worker and loads the module, start takes it through its initial calls, and frame,
// hit, click, state and render then work on that one host until close drops it. A null worker_
// means nothing is open, and the operations answer false in that case. Renderers are declared
// after the host, so they are destroyed before it.
struct Session::Worker {
  host::Host host;
  std::map<int, std::unique_ptr<host::Renderer>> renderers;
};

// With a location the text reads "the module failed in R: W at P"; an empty `where` drops the "
// at" part.
std::string ModuleFailure::line() const {
  return "the module failed in " + routine + ": " + what + (where.empty() ? "" : " at " + where);
}

Session::Session() = default;
Session::~Session() { close(); }

bool Session::open(const std::string& module_path, const Limits&, std::string* error) {
  worker_ = std::make_unique<Worker>();
  // Checked ahead of the load so that a missing file gets its own plain reason. On either failure
  // the Worker is dropped again, which makes later calls return false.
  if (GetFileAttributesA(module_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    *error = "no such file";
    worker_.reset();
    return false;
  }
  if (!worker_->host.load(module_path, error)) {
    worker_.reset();
    return false;
  }
  return true;
}

bool Session::set_variable(uint32_t id, double value) {
  if (!worker_) return false;
  worker_->host.set_variable(id, value);
  return true;
}

bool Session::start() {
  if (!worker_) return false;
  host::Host& h = worker_->host;
  // The order matters: the module is initialised before the gauge is queried and installed, and
  // initialize comes last, before any frame.
  h.module_init();
  h.query();
  h.install(0);
  h.initialize();
  return true;
}

bool Session::frame() {
  if (!worker_) return false;
  worker_->host.update();
  worker_->host.draw();
  return true;
}

bool Session::hit(int x, int y, HitInfo* out) {
  if (!worker_) return false;
  host::MouseHit h = worker_->host.mouse().hit_test(x, y);
  out->cursor = h.cursor;
  out->help_id = h.help_id;
  return true;
}

bool Session::click(int x, int y, ClickInfo* out) {
  if (!worker_) return false;
  host::Host& h = worker_->host;
  // The region is looked up before the click is delivered, so `hit` describes what was under the
  // pointer at that moment.
  host::MouseHit hit = h.mouse().hit_test(x, y);
  host::MouseClick c = h.mouse().click(h, x, y);
  *out = ClickInfo{};
  out->hit = {hit.cursor, hit.help_id};
  // The index is the child's distance from the start of the mouse list; with no child or no list
  // it keeps ClickInfo's default.
  if (c.child && h.mouse().list()) out->list_index = int(c.child - h.mouse().list());
  out->event = c.event_id;
  out->called = c.called;
  out->callback = c.child ? uint32_t(reinterpret_cast<uintptr_t>(c.child->callback)) : 0;
  out->result = c.result;
  return true;
}

bool Session::state(GaugeState* out) {
  if (!worker_) return false;
  host::Host& h = worker_->host;
  *out = GaugeState{};
  out->gauge_name = h.gauge() ? h.gauge()->name : "";
  out->size_mm = h.gauge() ? h.gauge()->size_mm : 0;
  host::Renderer::gauge_size(h, &out->width, &out->height);
  for (size_t i = 0; i < h.elements().size(); ++i) {
    const host::ElementState& s = h.elements()[i];
    ElementInfo e;
    // Indexes are reported from 1, so elements()[0] is element 1.
    e.index = int(i + 1);
    const ElementHeader* r = s.element;
    int32_t x, y;
    h.gauge_position(s, &x, &y);
    e.x = x;
    e.y = y;
    e.shown = s.drawn;
    e.has_bitmap = r->bitmap_id != kNoBitmap;
    e.bitmap = r->bitmap_id;
    e.width = int(s.bitmap.width);
    e.height = int(s.bitmap.height);
    e.value = s.value;
    e.angle = s.angle;
    e.kind_code = r->kind;
    switch (r->kind) {
      // Only a static image in first place counts as the background; later ones are plain images.
      case kElementStaticImage: e.kind = i == 0 ? "background" : "image"; break;
      case kElementNeedle:
        e.kind = "needle";
        e.has_variable = true;
        e.variable = reinterpret_cast<const NeedleElement*>(r)->variable.id;
        break;
      case kElementString: {
        auto* sr = reinterpret_cast<const StringElement*>(r);
        e.kind = "readout";
        e.has_variable = true;
        // A readout may hold several variables; the first one stands for it.
        e.variable = sr->variables[0].id;
        e.box_width = sr->box_width;
        e.box_height = sr->box_height;
        e.character_count = int(sr->character_count);
        // The text ends at its first NUL or after character_count + 1 bytes, whichever comes
        // first.
        if (!s.text.empty()) e.text = std::string(s.text.data(), strnlen(s.text.data(), sr->character_count + 1));
        break;
      }
      case kElementIcon: e.kind = "lamp"; break;
      default: e.kind = "element";
    }
    out->elements.push_back(e);
  }
  out->violations = h.violations();
  out->events = h.mouse().events();
  return true;
}

bool Session::render(int scale, host::Picture* out) {
  if (!worker_) return false;
  // The lookup adds an empty entry for a new scale, filled just below. Each scale then keeps its
  // own Renderer until the Worker goes.
  auto& r = worker_->renderers[scale];
  if (!r) r = std::make_unique<host::Renderer>(scale);
  r->render(worker_->host, out);
  return true;
}

// Undoes start in reverse: the gauge is killed before the module is deinitialised. The Worker
// itself stays until close.
bool Session::stop() {
  if (!worker_) return false;
  worker_->host.kill();
  worker_->host.module_deinit();
  return true;
}

bool Session::failed() const { return failed_; }
const ModuleFailure& Session::failure() const { return failure_; }
void Session::close() { worker_.reset(); }

}  // namespace bench
