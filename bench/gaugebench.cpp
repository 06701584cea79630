// gaugebench: see, drive and check a gauge module without the simulator.
//
//   gaugebench show  MODULE [--set ID=VALUE]... [--frames N] [--click X,Y[*N]]... [--out FILE.png] [--scale K] [--json]
//   gaugebench sweep MODULE --var ID=FROM:TO:STEP [--set ID=VALUE]... [--out FILE.png] [--scale K] [--json]
//   gaugebench check MODULE [--json]
//
// Exit status: 0 done (check: no problems), 1 check found problems or the
// host saw the module break a rule while it ran, 2 the module could not be
// loaded or the command line is wrong.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "host.h"
#include "json.h"
#include "render.h"
#include "view/view_command.h"

namespace {

constexpr int kExitProblems = 1;
constexpr int kExitCannotRun = 2;
constexpr int kMaxSweepFrames = 400;

const char kUsage[] =
    "usage:\n"
    "  gaugebench show  MODULE [--set ID=VALUE]... [--frames N] [--click X,Y[*N]]... [--out FILE.png] [--scale K] [--json]\n"
    "  gaugebench sweep MODULE --var ID=FROM:TO:STEP [--set ID=VALUE]... [--out FILE.png] [--scale K] [--json]\n"
    "  gaugebench check MODULE [--json]\n"
    "\n"
    "show   installs the gauge, runs N frames (update, then draw; default 1), applies the\n"
    "       clicks one after each frame (adding frames as needed, so the last frame shows\n"
    "       them all), prints what each element shows and what each click reached, and\n"
    "       writes the last frame as a PNG.\n"
    "sweep  one frame per value of a variable, laid out as a labelled contact sheet.\n"
    "check  checks the module's records; exit 0 clean, 1 problems, 2 not loadable.\n"
    "Positions are pixels of the gauge's background. VALUE may be nan, inf or -inf.\n";

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Under Wine a Unix path (from the wrapper script) is a path on drive Z:.
std::string windows_path(const std::string& path) {
  if (path.empty() || path[0] != '/' || !running_under_wine()) return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", unsigned(v));
  return text;
}

bool parse_double(const std::string& s, double* out) {
  std::string t = s;
  for (char& c : t) c = char(tolower(uint8_t(c)));
  if (t == "nan") return *out = NAN, true;
  if (t == "inf" || t == "+inf") return *out = INFINITY, true;
  if (t == "-inf") return *out = -INFINITY, true;
  char* end = nullptr;
  *out = strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0;
}

template <typename T>
bool parse_int(const std::string& s, long long lo, long long hi, T* out) {
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (s.empty() || !end || *end || v < lo || v > hi) return false;
  *out = T(v);
  return true;
}

struct Setting {
  uint32_t id;
  double value;
};

struct Click {
  int x, y;
};

struct Options {
  std::string command;
  std::string module;       // as given
  std::string module_path;  // as Windows opens it
  std::vector<Setting> settings;
  std::vector<Click> clicks;
  long frames = 1;
  std::string out;
  long scale = 1;
  bool json = false;
  bool have_sweep = false;
  uint32_t sweep_id = 0;
  double sweep_from = 0, sweep_to = 0, sweep_step = 0;
};

[[noreturn]] void usage_error(const std::string& message) {
  fprintf(stderr, "gaugebench: %s\n%s", message.c_str(), kUsage);
  exit(kExitCannotRun);
}

Options parse(int argc, char** argv) {
  Options o;
  if (argc < 2) usage_error("no command given");
  o.command = argv[1];
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    fputs(kUsage, stdout);
    exit(0);
  }
  if (o.command != "show" && o.command != "sweep" && o.command != "check") usage_error("unknown command '" + o.command + "'");
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--json") {
      o.json = true;
    } else if (a == "--set" && o.command != "check") {
      std::string v = next();
      size_t eq = v.find('=');
      long long id;
      double value;
      if (eq == std::string::npos || !parse_int(v.substr(0, eq), 0, 0xFFFFFFFFLL, &id) || !parse_double(v.substr(eq + 1), &value))
        usage_error("--set wants ID=VALUE, not '" + v + "'");
      o.settings.push_back({uint32_t(id), value});
    } else if (a == "--frames" && o.command == "show") {
      if (!parse_int(next(), 1, 100000, &o.frames)) usage_error("--frames wants a number from 1 to 100000");
    } else if (a == "--click" && o.command == "show") {
      std::string v = next();
      long x, y, repeat = 1;
      size_t comma = v.find(','), star = v.find('*');
      std::string ys = v.substr(comma == std::string::npos ? v.size() : comma + 1,
                                star == std::string::npos ? std::string::npos : star - comma - 1);
      if (comma == std::string::npos || !parse_int(v.substr(0, comma), -100000, 100000, &x) ||
          !parse_int(ys, -100000, 100000, &y) ||
          (star != std::string::npos && !parse_int(v.substr(star + 1), 1, 10000, &repeat)))
        usage_error("--click wants X,Y or X,Y*N, not '" + v + "'");
      for (long k = 0; k < repeat; ++k) o.clicks.push_back({int(x), int(y)});
    } else if (a == "--out" && o.command != "check") {
      o.out = next();
    } else if (a == "--scale" && o.command != "check") {
      if (!parse_int(next(), 1, 8, &o.scale)) usage_error("--scale wants a whole number from 1 to 8");
    } else if (a == "--var" && o.command == "sweep") {
      std::string v = next();
      size_t eq = v.find('='), c1 = v.find(':', eq), c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
      long long id;
      if (eq == std::string::npos || c2 == std::string::npos || !parse_int(v.substr(0, eq), 0, 0xFFFFFFFFLL, &id) ||
          !parse_double(v.substr(eq + 1, c1 - eq - 1), &o.sweep_from) ||
          !parse_double(v.substr(c1 + 1, c2 - c1 - 1), &o.sweep_to) || !parse_double(v.substr(c2 + 1), &o.sweep_step))
        usage_error("--var wants ID=FROM:TO:STEP, not '" + v + "'");
      o.sweep_id = uint32_t(id);
      o.have_sweep = true;
    } else if (a.size() > 1 && a[0] == '-') {
      usage_error("unknown option " + a + " for " + o.command);
    } else if (o.module.empty()) {
      o.module = a;
    } else {
      usage_error("more than one module given ('" + o.module + "', '" + a + "')");
    }
  }
  if (o.module.empty()) usage_error(o.command + " needs a module");
  if (o.command == "sweep") {
    if (!o.have_sweep) usage_error("sweep needs --var ID=FROM:TO:STEP");
    double span = o.sweep_to - o.sweep_from;
    if (!isfinite(o.sweep_from) || !isfinite(o.sweep_to) || !isfinite(o.sweep_step) || o.sweep_step == 0 ||
        (span != 0 && (span > 0) != (o.sweep_step > 0)))
      usage_error("--var: the step must lead from FROM to TO");
    if (floor(span / o.sweep_step + 1e-9) + 1 > kMaxSweepFrames)
      usage_error("--var gives more than " + std::to_string(kMaxSweepFrames) + " frames; take a larger step");
  }
  o.module_path = windows_path(o.module);
  return o;
}

// Loads the module; on failure prints one line and exits with status 2.
void load_or_exit(host::Host& host, const Options& o) {
  std::string reason;
  DWORD attributes = GetFileAttributesA(o.module_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = "no such file";
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = "is a folder, not a gauge module";
  } else {
    char magic[2] = {};
    FILE* f = fopen(o.module_path.c_str(), "rb");
    size_t n = f ? fread(magic, 1, 2, f) : 0;
    if (f) fclose(f);
    if (!f) {
      reason = "cannot be read";
    } else if (n < 2 || magic[0] != 'M' || magic[1] != 'Z') {
      reason = "is not a gauge module: not a Windows library (no MZ header)";
    } else if (!host.load(o.module_path, &reason)) {
      // The host names the path as Windows saw it; name it as given.
      if (reason.compare(0, o.module_path.size() + 2, o.module_path + ": ") == 0) reason.erase(0, o.module_path.size() + 2);
    } else {
      return;
    }
  }
  fprintf(stderr, "gaugebench: %s: %s\n", o.module.c_str(), reason.c_str());
  if (o.json) {
    bench::Json j;
    j.object().field("module", o.module).field("error", reason).end();
    printf("%s\n", j.text().c_str());
  }
  exit(kExitCannotRun);
}

const char* kind_word(const host::ElementState& s, bool root) {
  switch (s.element->kind) {
    case kElementStaticImage: return root ? "background" : "image";
    case kElementNeedle: return "needle";
    case kElementString: return "readout";
    case kElementIcon: return "lamp";
  }
  return "element";
}

std::string readout_text(const host::ElementState& s) {
  auto* readout = reinterpret_cast<const StringElement*>(s.element);
  if (s.text.empty()) return "";
  size_t count = std::min<size_t>(readout->character_count + 1, s.text.size());
  return std::string(s.text.data(), strnlen(s.text.data(), count));
}

// One element as text: what a panel builder needs to see of it.
std::string describe(const host::Host& host, size_t index, const host::ElementState& s) {
  char text[256];
  const ElementHeader* e = s.element;
  int32_t x, y;
  host.gauge_position(s, &x, &y);
  std::string out;
  snprintf(text, sizeof text, "  %-2u %-10s ", unsigned(index + 1), kind_word(s, index == 0));
  out = text;
  switch (e->kind) {
    case kElementStaticImage:
      snprintf(text, sizeof text, "bitmap %-5u at (%d, %d), %d by %d%s", unsigned(e->bitmap_id), int(x), int(y),
               int(s.bitmap.width), int(s.bitmap.height), s.drawn ? "" : ", hidden");
      break;
    case kElementNeedle: {
      auto* n = reinterpret_cast<const NeedleElement*>(e);
      snprintf(text, sizeof text, "bitmap %-5u value %-10s angle %7.2f deg  pivot (%d, %d), variable %u%s",
               unsigned(e->bitmap_id), number(s.value).c_str(), s.angle, int(x), int(y), unsigned(n->variable.id),
               s.drawn ? "" : ", hidden");
      break;
    }
    case kElementString: {
      auto* r = reinterpret_cast<const StringElement*>(e);
      snprintf(text, sizeof text, "\"%s\"  value %s  box (%d, %d) %d by %d, variable %u%s", readout_text(s).c_str(),
               number(s.value).c_str(), int(x), int(y), int(r->box_width), int(r->box_height),
               unsigned(r->variables[0].id), s.drawn ? "" : ", hidden");
      break;
    }
    case kElementIcon:
      snprintf(text, sizeof text, "bitmap %-5u %s  at (%d, %d)", unsigned(e->bitmap_id), s.drawn ? "lit" : "dark",
               int(x), int(y));
      break;
    default:
      snprintf(text, sizeof text, "kind %u", unsigned(e->kind));
  }
  return out + text;
}

void element_json(bench::Json& j, const host::Host& host, size_t index, const host::ElementState& s) {
  const ElementHeader* e = s.element;
  int32_t x, y;
  host.gauge_position(s, &x, &y);
  j.object().field("index", int(index + 1)).field("kind", kind_word(s, index == 0)).field("x", int(x)).field("y", int(y));
  j.field("shown", s.drawn);
  if (e->bitmap_id != kNoBitmap) j.field("bitmap", e->bitmap_id);
  switch (e->kind) {
    case kElementNeedle:
      j.field("variable", reinterpret_cast<const NeedleElement*>(e)->variable.id);
      j.field("value", s.value).field("angle", s.angle);
      break;
    case kElementString: {
      auto* r = reinterpret_cast<const StringElement*>(e);
      j.field("variable", r->variables[0].id).field("text", readout_text(s)).field("value", s.value);
      j.field("box_width", int(r->box_width)).field("box_height", int(r->box_height));
      break;
    }
    case kElementIcon:
      j.field("lit", s.drawn);
      break;
    default:
      j.field("width", int(s.bitmap.width)).field("height", int(s.bitmap.height));
  }
  j.end();
}

void fonts_json(bench::Json& j, const host::Renderer& renderer) {
  j.key("fonts").array();
  for (const host::FontChoice& f : renderer.fonts())
    j.object().field("face", f.face).field("used", f.used).field("path", f.path).field("substitute", f.substitute).end();
  j.end();
}

void print_fonts(const host::Renderer& renderer) {
  for (const host::FontChoice& f : renderer.fonts()) {
    if (f.used.empty())
      printf("font     \"%s\": no monospace font found; readouts are drawn without text\n", f.face.c_str());
    else if (f.substitute)
      printf("font     \"%s\" is not installed; readouts drawn with %s (%s)\n", f.face.c_str(), f.used.c_str(), f.path.c_str());
    else
      printf("font     %s (%s)\n", f.used.c_str(), f.path.c_str());
  }
}

void start(host::Host& host, const Options& o) {
  for (const Setting& s : o.settings) host.set_variable(s.id, s.value);
  host.module_init();
  host.query();
  host.install(0);
  host.initialize();
}

void stop(host::Host& host) {
  host.kill();
  host.module_deinit();
}

bool write_picture(const host::Picture& picture, const Options& o) {
  std::string error;
  if (write_png(picture, windows_path(o.out), &error)) return true;
  fprintf(stderr, "gaugebench: %s: %s\n", o.out.c_str(), error.c_str());
  return false;
}

// The end of show and sweep: stops the gauge, reports what the host found
// wrong and where the picture went, closes the JSON object, and gives the
// exit status.
int finish(host::Host& host, bench::Json& j, const Options& o, bool wrote, const host::Picture& picture) {
  stop(host);
  const auto& violations = host.violations();
  if (o.json) {
    j.key("violations").array();
    for (const std::string& v : violations) j.value(v);
    j.end();
    if (!o.out.empty() && wrote) j.field("out", o.out);
    j.end();
    printf("%s\n", j.text().c_str());
  } else {
    for (const std::string& v : violations) printf("host: %s\n", v.c_str());
    if (!o.out.empty() && wrote) printf("wrote %s (%d by %d pixels)\n", o.out.c_str(), picture.width, picture.height);
  }
  if (!wrote) return kExitCannotRun;
  return violations.empty() ? 0 : kExitProblems;
}


std::string settings_text(const Options& o) {
  std::string out;
  for (const Setting& s : o.settings) out += (out.empty() ? "" : ", ") + std::to_string(s.id) + " = " + number(s.value);
  return out.empty() ? "none" : out;
}

struct ClickRecord {
  Click at;
  int after_frame;
  host::MouseHit hit;
  host::MouseClick result;
  int entry;  // the child's index in the list; -1 for none
};

int show(const Options& o) {
  host::Host host;
  load_or_exit(host, o);
  host::Renderer renderer(int(o.scale));
  start(host, o);
  long frames = std::max<long>(o.frames, long(o.clicks.size()) + 1);
  std::vector<ClickRecord> clicks;
  for (long f = 1; f <= frames; ++f) {
    host.update();
    host.draw();
    if (f <= long(o.clicks.size())) {
      const Click& c = o.clicks[size_t(f - 1)];
      ClickRecord r{c, int(f), host.mouse().hit_test(c.x, c.y), {}, -1};
      r.result = host.mouse().click(host, c.x, c.y);
      const MouseRegion* list = host.mouse().list();
      if (r.result.child && list) r.entry = int(r.result.child - list);
      clicks.push_back(r);
    }
  }
  host::Picture picture;
  renderer.render(host, &picture);
  bool wrote = o.out.empty() || write_picture(picture, o);
  bench::Json j;
  int width, height;
  host::Renderer::gauge_size(host, &width, &height);
  if (o.json) {
    j.object().field("module", o.module).field("gauge", host.gauge()->name).field("size_mm", host.gauge()->size_mm);
    j.field("width", width).field("height", height).field("frames", int(frames));
    j.key("settings").array();
    for (const Setting& s : o.settings) j.object().field("id", s.id).field("value", s.value).end();
    j.end().key("elements").array();
    for (size_t i = 0; i < host.elements().size(); ++i) element_json(j, host, i, host.elements()[i]);
    j.end().key("clicks").array();
    for (const ClickRecord& c : clicks) {
      j.object().field("x", c.at.x).field("y", c.at.y).field("after_frame", c.after_frame);
      j.field("cursor", c.hit.cursor).field("help_id", c.hit.help_id);
      if (c.entry >= 0) j.field("list_index", c.entry); else j.key("list_index").null();
      j.field("event", c.result.event_id).field("called", c.result.called);
      if (c.result.called) {
        j.field("callback", hex(uint32_t(reinterpret_cast<uintptr_t>(c.result.child->callback))));
        j.field("result", c.result.result);
      }
      j.end();
    }
    j.end().key("events").array();
    for (uint32_t e : host.mouse().events()) j.value(e);
    j.end();
    fonts_json(j, renderer);
  } else {
    printf("%s  (%s, %u mm, %d by %d pixels)\n", host.gauge()->name, o.module.c_str(), unsigned(host.gauge()->size_mm),
           width, height);
    printf("after %ld frame%s; variables set: %s\n", frames, frames == 1 ? "" : "s", settings_text(o).c_str());
    for (size_t i = 0; i < host.elements().size(); ++i) printf("%s\n", describe(host, i, host.elements()[i]).c_str());
    if (!clicks.empty()) printf("clicks\n");
    for (const ClickRecord& c : clicks) {
      std::string what;
      if (!c.result.child) what = "no clickable region";
      else if (c.result.called)
        what = "list[" + std::to_string(c.entry) + "]: called callback " +
               hex(uint32_t(reinterpret_cast<uintptr_t>(c.result.child->callback))) + ", which returned " +
               std::to_string(c.result.result);
      else if (c.result.event_id) what = "list[" + std::to_string(c.entry) + "]: sent event " + std::to_string(c.result.event_id);
      else what = "list[" + std::to_string(c.entry) + "]: did nothing";
      printf("  after frame %-3d at (%d, %d): cursor %d, help id %u; %s\n", c.after_frame, c.at.x, c.at.y,
             int(c.hit.cursor), unsigned(c.hit.help_id), what.c_str());
    }
    std::string events;
    for (uint32_t e : host.mouse().events()) events += (events.empty() ? "" : ", ") + std::to_string(e);
    if (!clicks.empty()) printf("events sent: %s\n", events.empty() ? "none" : events.c_str());
    print_fonts(renderer);
  }
  return finish(host, j, o, wrote, picture);
}

// A frame's elements in one line, for the sweep.
std::string summary(const host::Host& host) {
  std::string out;
  for (size_t i = 0; i < host.elements().size(); ++i) {
    const host::ElementState& s = host.elements()[i];
    char text[96] = "";
    switch (s.element->kind) {
      case kElementNeedle:
        snprintf(text, sizeof text, "needle %u: %s (%.2f deg)", unsigned(i + 1), number(s.value).c_str(), s.angle);
        break;
      case kElementString:
        snprintf(text, sizeof text, "readout %u: \"%s\"", unsigned(i + 1), readout_text(s).c_str());
        break;
      case kElementIcon:
        snprintf(text, sizeof text, "lamp %u: %s", unsigned(i + 1), s.drawn ? "lit" : "dark");
        break;
      default:
        continue;
    }
    out += (out.empty() ? "" : ", ") + std::string(text);
  }
  return out;
}

int sweep(const Options& o) {
  host::Host host;
  load_or_exit(host, o);
  host::Renderer renderer(int(o.scale));
  start(host, o);
  int count = int(floor((o.sweep_to - o.sweep_from) / o.sweep_step + 1e-9)) + 1;
  int width, height;
  host::Renderer::gauge_size(host, &width, &height);
  const int k = int(o.scale);
  const int cell_w = width * k, cell_h = height * k, label_h = 16 * k, gap = 4 * k;
  const int columns = std::max(1, int(ceil(sqrt(double(count)))));
  const int rows = (count + columns - 1) / columns;
  host::Picture sheet;
  sheet.reset(columns * cell_w + (columns + 1) * gap, rows * (cell_h + label_h) + (rows + 1) * gap, 0x202020);
  bench::Json j;
  if (o.json) {
    j.object().field("module", o.module).field("gauge", host.gauge()->name).field("variable", o.sweep_id);
    j.key("frames").array();
  } else {
    printf("%s  (%s): variable %u from %s to %s by %s, %d frames\n", host.gauge()->name, o.module.c_str(),
           unsigned(o.sweep_id), number(o.sweep_from).c_str(), number(o.sweep_to).c_str(), number(o.sweep_step).c_str(),
           count);
  }
  for (int f = 0; f < count; ++f) {
    double v = o.sweep_from + f * o.sweep_step;
    host.set_variable(o.sweep_id, v);
    host.update();
    host.draw();
    host::Picture cell;
    renderer.render(host, &cell);
    int cx = gap + (f % columns) * (cell_w + gap), cy = gap + (f / columns) * (cell_h + label_h + gap);
    for (int y = 0; y < cell.height; ++y)
      for (int x = 0; x < cell.width; ++x) sheet.at(cx + x, cy + y) = cell.at(x, y);
    std::string label = std::to_string(o.sweep_id) + " = " + number(v);
    renderer.draw_text(&sheet, cx, cy + cell_h, cell_w, label_h, label, "Courier New", false, 0xE0E0E0, 12.0 * k, 0x25);
    if (o.json) {
      j.object().field("value", v).key("elements").array();
      for (size_t i = 0; i < host.elements().size(); ++i) element_json(j, host, i, host.elements()[i]);
      j.end().end();
    } else {
      printf("  %u = %-10s %s\n", unsigned(o.sweep_id), number(v).c_str(), summary(host).c_str());
    }
  }
  bool wrote = o.out.empty() || write_picture(sheet, o);
  if (o.json) {
    j.end();
    fonts_json(j, renderer);
  } else {
    print_fonts(renderer);
  }
  return finish(host, j, o, wrote, sheet);
}

int check(const Options& o) {
  host::Host host;
  load_or_exit(host, o);
  bench::CheckReport report = bench::check_module(host);
  if (o.json) {
    bench::Json j;
    j.object().field("module", o.module).field("gauge", host.gauge()->name).field("elements", report.elements);
    if (report.mouse_regions >= 0) j.field("mouse_regions", report.mouse_regions); else j.key("mouse_regions").null();
    j.field("clean", report.problems.empty()).key("problems").array();
    for (const bench::Problem& p : report.problems)
      j.object().field("record", p.record).field("field", p.field).field("message", p.message).field("line", p.line()).end();
    j.end().end();
    printf("%s\n", j.text().c_str());
  } else {
    for (const bench::Problem& p : report.problems) printf("%s\n", p.line().c_str());
    std::string list = report.mouse_regions >= 0 ? "a mouse-region list of " + std::to_string(report.mouse_regions) + " entries"
                                                 : "no mouse-region list";
    if (report.problems.empty())
      printf("%s: \"%s\", %d elements, %s: no problems found\n", o.module.c_str(), host.gauge()->name, report.elements,
             list.c_str());
    else
      printf("%s: %u problem%s found\n", o.module.c_str(), unsigned(report.problems.size()),
             report.problems.size() == 1 ? "" : "s");
  }
  return report.problems.empty() ? 0 : kExitProblems;
}

}  // namespace

int main(int argc, char** argv) {
  // No error boxes: a broken module must not wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Plain line ends, so the output reads the same piped on Linux as in a
  // Windows console.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc > 1 && strcmp(argv[1], "view") == 0) return view::view_command(argc, argv);
  Options o = parse(argc, argv);
  int status;
  if (o.command == "show") status = show(o);
  else if (o.command == "sweep") status = sweep(o);
  else status = check(o);
  fflush(stdout);
  return status;
}
