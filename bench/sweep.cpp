// gaugebench sweep: one frame per value of a variable, each line printed
// as the frame is done, and a contact sheet of the frames with labels.

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "commands.h"
#include "protocol.h"
#include "report.h"
#include "text.h"

namespace bench {

// Draws the frames in one session, changing a single variable between them, and places them row by
// row on one sheet. After a failed step the loop ends and no sheet is written, but the lines or
// JSON entries already made are kept.
int sweep(const Options& o) {
  Session session;
  std::string error;
  Limits limits;
  limits.call_timeout_ms = int(o.timeout_seconds * 1000);
  bool ok = session.open(o.module_path, limits, &error);
  if (!ok && !session.failed()) return cannot_run(o, error);

  GaugeState state;
  for (const Setting& s : o.settings) ok = ok && session.set_variable(s.id, s.value);
  ok = ok && session.start() && session.state(&state);
  bool have_state = ok;
  const int count = sweep_count(o);
  const int k = int(o.scale);
  const int cell_w = state.width * k, cell_h = state.height * k, label_h = 16 * k, gap = 4 * k;
  // A near-square grid: 10 frames give ceil(3.16) = 4 columns and (10 + 3) / 4 = 3 rows. The
  // minimum of 1 keeps the division below valid when count is 0.
  const int columns = std::max(1, int(ceil(sqrt(double(count)))));
  const int rows = (count + columns - 1) / columns;
  // A gap lies on both sides of each column and row. With that grid, a 100 by 80 pixel gauge and
  // scale 1, the sheet is 4 * 100 + 5 * 4 = 420 by 3 * (80 + 16) + 4 * 4 = 304.
  const uint64_t sheet_w = uint64_t(columns) * uint64_t(std::max(cell_w, 0)) + uint64_t(columns + 1) * gap;
  const uint64_t sheet_h = uint64_t(rows) * uint64_t(std::max(cell_h, 0) + label_h) + uint64_t(rows + 1) * gap;
  if (have_state && sheet_w * sheet_h > wire::kMaxPicturePixels) {
    session.close();
    return cannot_run(o, "the sheet would be " + std::to_string(sheet_w) + " by " + std::to_string(sheet_h) +
                             " pixels, more than gaugebench draws (" + std::to_string(wire::kMaxPicturePixels) +
                             " pixels); take a larger step or a smaller --scale");
  }
  host::Picture sheet;
  if (have_state) sheet.reset(int(sheet_w), int(sheet_h), 0x202020);
  host::Renderer labels(k);
  Json j;
  if (o.json) {
    j.object().field("module", o.module);
    if (have_state) j.field("gauge", state.gauge_name);
    j.field("variable", o.sweep_id).key("frames").array();
  } else if (have_state) {
    printf("%s  (%s): variable %u from %s to %s by %s, %d frames\n", printable(state.gauge_name).c_str(),
           o.module.c_str(), unsigned(o.sweep_id), number(o.sweep_from).c_str(), number(o.sweep_to).c_str(),
           number(o.sweep_step).c_str(), count);
    fflush(stdout);
  }
  std::string refused;
  for (int f = 0; ok && f < count; ++f) {
    // Computed from the index, not summed up, so rounding does not build up over a long sweep.
    double v = o.sweep_from + f * o.sweep_step;
    host::Picture cell;
    // The value must be set before the frame that shows it, and the state is read after the
    // render, which chooses fonts that belong to it.
    ok = session.set_variable(o.sweep_id, v) && session.frame() && session.render(k, &cell, &refused) &&
         session.state(&state);
    if (!ok) break;
    // Frame 5 in four columns goes to column 1, row 1; with the sizes above that is cx = 4 + 104 =
    // 108 and cy = 4 + 100 = 104.
    int cx = gap + (f % columns) * (cell_w + gap), cy = gap + (f / columns) * (cell_h + label_h + gap);
    // The cell is the worker's; only what fits its place on the sheet is taken.
    for (int y = 0; y < std::min(cell.height, cell_h); ++y)
      for (int x = 0; x < std::min(cell.width, cell_w); ++x) sheet.at(cx + x, cy + y) = cell.at(x, y);
    std::string label = std::to_string(o.sweep_id) + " = " + number(v);
    labels.draw_text(&sheet, cx, cy + cell_h, cell_w, label_h, label, "Courier New", false, 0xE0E0E0, 12.0 * k, 0x25);
    if (o.json) {
      j.object().field("value", v).key("elements").array();
      for (const ElementInfo& e : state.elements) element_json(j, e);
      j.end().end();
    } else {
      printf("  %u = %-10s %s\n", unsigned(o.sweep_id), number(v).c_str(), summary(state).c_str());
      fflush(stdout);
    }
  }
  bool wrote = ok && (o.out.empty() || write_picture(sheet, o));
  // The labels are drawn by their own renderer, so its font choices are added to the gauge's.
  std::vector<host::FontChoice> fonts = merge_fonts(state.fonts, labels.fonts());
  if (o.json) {
    j.end();
    fonts_json(j, fonts);
  } else if (have_state) {
    print_fonts(fonts);
  }
  std::vector<std::string> violations = state.violations;
  GaugeState stopped;
  if (ok && session.stop() && session.state(&stopped)) violations = stopped.violations;
  return finish(o, j, session, violations, wrote, sheet);
}

}  // namespace bench
