/*
 * Turns worker results into text for people and JSON for programs. The element kind string picks
 * the layout in the text line, the JSON object and the sweep summary, so a new kind needs a branch
 * in each of the three. The JSON helpers append to a writer the caller owns, while the font, error
 * and picture functions write to the console or to disk themselves. No state is kept between
 * calls.
 */
#include "report.h"

#include <stdio.h>

#include "text.h"

namespace bench {

std::string describe(const ElementInfo& e) {
  char text[512];
  // The prefix is copied into `out` before `text` is reused for the details. Each snprintf stops
  // at 511 characters, so an overlong readout is cut instead of overrunning the buffer.
  snprintf(text, sizeof text, "  %-2u %-10s ", unsigned(e.index), e.kind.c_str());
  std::string out = text;
  const char* hidden = e.shown ? "" : ", hidden";
  if (e.kind == "background" || e.kind == "image") {
    snprintf(text, sizeof text, "bitmap %-5u at (%d, %d), %d by %d%s", unsigned(e.bitmap), e.x, e.y, e.width, e.height,
             hidden);
  } else if (e.kind == "needle") {
    snprintf(text, sizeof text, "bitmap %-5u value %-10s angle %7.2f deg  pivot (%d, %d), variable %u%s",
             unsigned(e.bitmap), number(e.value).c_str(), e.angle, e.x, e.y, unsigned(e.variable), hidden);
  } else if (e.kind == "readout") {
    snprintf(text, sizeof text, "\"%s\"  value %s  box (%d, %d) %d by %d, variable %u%s", printable(e.text).c_str(),
             number(e.value).c_str(), e.x, e.y, e.box_width, e.box_height, unsigned(e.variable), hidden);
  } else if (e.kind == "lamp") {
    // A lamp's `shown` flag is its lit state, so it prints "dark" where other kinds would add ",
    // hidden".
    snprintf(text, sizeof text, "bitmap %-5u %s  at (%d, %d)", unsigned(e.bitmap), e.shown ? "lit" : "dark", e.x, e.y);
  } else {
    snprintf(text, sizeof text, "kind %u", unsigned(e.kind_code));
  }
  return out + text;
}

// Opens and closes its own object, so the caller must be at a place where a JSON value may stand,
// such as inside an array.
void element_json(Json& j, const ElementInfo& e) {
  j.object().field("index", e.index).field("kind", e.kind).field("x", e.x).field("y", e.y);
  j.field("shown", e.shown);
  // Without a bitmap the field is left out, so readers of the JSON must not expect it in every
  // element.
  if (e.has_bitmap) j.field("bitmap", e.bitmap);
  if (e.kind == "needle") {
    j.field("variable", e.variable).field("value", e.value).field("angle", e.angle);
  } else if (e.kind == "readout") {
    j.field("variable", e.variable).field("text", e.text).field("value", e.value);
    j.field("box_width", e.box_width).field("box_height", e.box_height);
  } else if (e.kind == "lamp") {
    j.field("lit", e.shown);
  } else {
    j.field("width", e.width).field("height", e.height);
  }
  j.end();
}

std::string summary(const GaugeState& state) {
  std::string out;
  for (const ElementInfo& e : state.elements) {
    char text[160] = "";
    // Text is capped at 100 bytes: with a ten-digit index, the label and the quotes, that makes
    // 122 characters, which fits the 160-byte buffer with its closing quote intact. Backgrounds,
    // images and unknown kinds are skipped.
    if (e.kind == "needle")
      snprintf(text, sizeof text, "needle %u: %s (%.2f deg)", unsigned(e.index), number(e.value).c_str(), e.angle);
    else if (e.kind == "readout")
      snprintf(text, sizeof text, "readout %u: \"%s\"", unsigned(e.index), printable(e.text).substr(0, 100).c_str());
    else if (e.kind == "lamp")
      snprintf(text, sizeof text, "lamp %u: %s", unsigned(e.index), e.shown ? "lit" : "dark");
    else
      continue;
    out += (out.empty() ? "" : ", ") + std::string(text);
  }
  return out;
}

// Adds a key, so an object must already be open in `j`.
void fonts_json(Json& j, const std::vector<host::FontChoice>& fonts) {
  j.key("fonts").array();
  for (const host::FontChoice& f : fonts)
    j.object().field("face", f.face).field("used", f.used).field("path", f.path).field("substitute", f.substitute).end();
  j.end();
}

void print_fonts(const std::vector<host::FontChoice>& fonts) {
  for (const host::FontChoice& f : fonts) {
    std::string face = printable(f.face), used = printable(f.used), path = printable(f.path);
    if (f.used.empty())
      printf("font     \"%s\": no monospace font found; readouts are drawn without text\n", face.c_str());
    else if (f.substitute)
      printf("font     \"%s\" is not installed; readouts drawn with %s (%s)\n", face.c_str(), used.c_str(), path.c_str());
    else
      printf("font     %s (%s)\n", used.c_str(), path.c_str());
  }
}

// `a` is a private copy that grows during the loop, so a face repeated within `b` is also added
// just once. Order is kept, with new faces at the end.
std::vector<host::FontChoice> merge_fonts(std::vector<host::FontChoice> a, const std::vector<host::FontChoice>& b) {
  for (const host::FontChoice& f : b) {
    bool known = false;
    for (const host::FontChoice& g : a) known = known || g.face == f.face;
    if (!known) a.push_back(f);
  }
  return a;
}

int cannot_run(const Options& o, const std::string& reason) {
  fprintf(stderr, "gaugebench: %s: %s\n", o.module.c_str(), reason.c_str());
  if (o.json) {
    Json j;
    j.object().field("module", o.module).field("error", reason).end();
    printf("%s\n", j.text().c_str());
  }
  return kExitCannotRun;
}

void failure_json(Json& j, const ModuleFailure& f) {
  j.key("failure").object().field("routine", f.routine).field("what", f.what).field("where", f.where);
  j.field("line", f.line()).end();
}

// The file is opened under the converted path, but the message shows the path as it stands in the
// options.
bool write_picture(const host::Picture& picture, const Options& o) {
  std::string error;
  if (write_png(picture, windows_path(o.out), &error)) return true;
  fprintf(stderr, "gaugebench: %s: %s\n", o.out.c_str(), error.c_str());
  return false;
}

// The tests run in order of precedence: a negative index means no region was hit, and a callback
// that ran hides any event in the same record.
std::string click_reached(const ClickInfo& c) {
  if (c.list_index < 0) return "no clickable region";
  std::string entry = "list[" + std::to_string(c.list_index) + "]";
  if (c.called) return entry + ": called callback " + hex(c.callback) + ", which returned " + std::to_string(c.result);
  if (c.event) return entry + ": sent event " + std::to_string(c.event);
  return entry + ": did nothing";
}

}  // namespace bench
