// gaugebench show: the gauge after N frames and the clicks, as text or
// JSON, and the last frame as a picture. The module runs in a worker
// (Session); when it fails, what was found so far is printed, then the
// failure, and the status is 3.

#include "commands.h"

#include <stdio.h>

#include <algorithm>

#include "json.h"
#include "protocol.h"
#include "report.h"
#include "session.h"
#include "text.h"

namespace bench {

namespace {

struct ClickRecord {
  Click at;
  int after_frame;
  ClickInfo info;
};

std::string settings_text(const Options& o) {
  std::string out;
  for (const Setting& s : o.settings) out += (out.empty() ? "" : ", ") + std::to_string(s.id) + " = " + number(s.value);
  return out.empty() ? "none" : out;
}

std::string click_text(const ClickRecord& c) {
  char text[128];
  snprintf(text, sizeof text, "  after frame %-3d at (%d, %d): cursor %d, help id %u; ", c.after_frame, c.at.x, c.at.y,
           c.info.hit.cursor, unsigned(c.info.hit.help_id));
  return text + click_reached(c.info);
}

}  // namespace

// Opens the session, applies the settings, starts the gauge, runs frames and clicks, then renders
// and prints. ok carries the first failure forward: later steps are skipped, but the printing
// below still runs and finish settles the exit status.
int show(const Options& o) {
  Session session;
  std::string error;
  Limits limits;
  limits.call_timeout_ms = int(o.timeout_seconds * 1000);
  bool ok = session.open(o.module_path, limits, &error);
  // A failed open without a session failure has nothing to report, so the run ends here. With one,
  // ok stays false and the code goes on to finish, which prints the failure.
  if (!ok && !session.failed()) return cannot_run(o, error);

  GaugeState started, last;
  bool have_started = false, have_last = false;
  for (const Setting& s : o.settings) ok = ok && session.set_variable(s.id, s.value);
  ok = ok && session.start();
  have_started = ok && session.state(&started);
  ok = have_started;
  if (ok) {
    // Each factor is widened first so the product is formed in 64 bits. A 400 by 300 gauge at
    // scale 2 gives 800 * 600 = 480000 pixels. Checked before the first frame, so an oversized
    // request ends early.
    uint64_t pixels = uint64_t(started.width) * uint64_t(o.scale) * uint64_t(started.height) * uint64_t(o.scale);
    if (pixels > wire::kMaxPicturePixels) {
      session.close();
      return cannot_run(o, "the picture would be " + std::to_string(started.width * o.scale) + " by " +
                               std::to_string(started.height * o.scale) + " pixels, more than gaugebench draws (" +
                               std::to_string(wire::kMaxPicturePixels) + " pixels); take a smaller --scale");
    }
  }
  // One frame before each click and at least one after the last, so its effect is drawn. Three
  // clicks with o.frames 1 make 4 frames.
  const long frames = std::max<long>(o.frames, long(o.clicks.size()) + 1);
  long done = 0;
  std::vector<ClickRecord> clicks;
  while (ok && done < frames) {
    if (size_t(done) < o.clicks.size()) {
      ok = session.frame();
      if (!ok) break;
      ++done;
      ClickRecord r{o.clicks[size_t(done - 1)], int(done), {}};
      ok = session.click(r.at.x, r.at.y, &r.info);
      if (ok) clicks.push_back(r);
    } else {
      // Frames without clicks go in batches of at most 1000: 2500 left run as 1000, 1000 and 500.
      // A failed batch adds nothing to done.
      uint32_t n = uint32_t(std::min<long>(frames - done, 1000));
      ok = session.frames(n);
      if (ok) done += n;
    }
  }
  // The render first: the fonts it chooses are part of the state.
  host::Picture picture;
  // Filled when the picture is refused though the render call itself succeeds. ok then stays true
  // and the state is still printed, but wrote stays false, so finish returns kExitCannotRun unless
  // the session has failed.
  std::string refused;
  ok = ok && session.render(int(o.scale), &picture, &refused);
  have_last = ok && session.state(&last);
  ok = have_last;
  bool wrote = false;
  if (ok && !refused.empty()) fprintf(stderr, "gaugebench: %s\n", refused.c_str());
  else if (ok) wrote = o.out.empty() || write_picture(picture, o);

  // After a failure in the frames or the render, the state from the start is shown, with no
  // elements, since those are listed from last alone.
  const GaugeState& shown = have_last ? last : started;
  Json j;
  if (o.json) {
    j.object().field("module", o.module);
    if (have_started) {
      j.field("gauge", shown.gauge_name).field("size_mm", shown.size_mm);
      j.field("width", shown.width).field("height", shown.height);
    }
    j.field("frames", int(done)).key("settings").array();
    for (const Setting& s : o.settings) j.object().field("id", s.id).field("value", s.value).end();
    j.end().key("elements").array();
    if (have_last)
      for (const ElementInfo& e : last.elements) element_json(j, e);
    j.end().key("clicks").array();
    for (const ClickRecord& c : clicks) {
      j.object().field("x", c.at.x).field("y", c.at.y).field("after_frame", c.after_frame);
      j.field("cursor", c.info.hit.cursor).field("help_id", c.info.hit.help_id);
      if (c.info.list_index >= 0) j.field("list_index", c.info.list_index); else j.key("list_index").null();
      j.field("event", c.info.event).field("called", c.info.called);
      if (c.info.called) j.field("callback", hex(c.info.callback)).field("result", c.info.result);
      j.end();
    }
    j.end().key("events").array();
    for (uint32_t e : shown.events) j.value(e);
    j.end();
    fonts_json(j, shown.fonts);
  } else if (have_started) {
    printf("%s  (%s, %u mm, %d by %d pixels)\n", printable(shown.gauge_name).c_str(), o.module.c_str(),
           unsigned(shown.size_mm), shown.width, shown.height);
    printf("after %ld frame%s; variables set: %s\n", done, done == 1 ? "" : "s", settings_text(o).c_str());
    if (have_last)
      for (const ElementInfo& e : last.elements) printf("%s\n", describe(e).c_str());
    if (!clicks.empty()) printf("clicks\n");
    for (const ClickRecord& c : clicks) printf("%s\n", click_text(c).c_str());
    std::string events;
    for (uint32_t e : shown.events) events += (events.empty() ? "" : ", ") + std::to_string(e);
    if (!clicks.empty()) printf("events sent: %s\n", events.empty() ? "none" : events.c_str());
    print_fonts(shown.fonts);
  }
  fflush(stdout);

  // Stop the gauge; its kill and deinit may break rules or fail too.
  GaugeState stopped;
  std::vector<std::string> violations = shown.violations;
  // The later list replaces the earlier one only if both calls succeed; otherwise the violations
  // known so far are kept and finish reports a failed session.
  if (ok && session.stop() && session.state(&stopped)) violations = stopped.violations;
  return finish(o, j, session, violations, wrote, picture);
}

// Shared end of show and sweep. The caller leaves the outer JSON object open; the last fields are
// added here, then it is closed and printed. The session is closed here too, so callers must not
// use it afterwards.
int finish(const Options& o, Json& j, Session& session, const std::vector<std::string>& violations, bool wrote,
           const host::Picture& picture) {
  bool failed = session.failed();
  if (o.json) {
    j.key("violations").array();
    for (const std::string& v : violations) j.value(v);
    j.end();
    if (!o.out.empty() && wrote) j.field("out", o.out);
    if (failed) failure_json(j, session.failure());
    j.end();
    printf("%s\n", j.text().c_str());
  } else {
    for (const std::string& v : violations) printf("host: %s\n", printable(v).c_str());
    if (!o.out.empty() && wrote) printf("wrote %s (%d by %d pixels)\n", o.out.c_str(), picture.width, picture.height);
    if (failed) printf("%s\n", session.failure().line().c_str());
  }
  fflush(stdout);
  session.close();
  // A module failure outranks a missing picture, which outranks violations: a run with both a
  // failure and violations returns kExitModuleFailed.
  if (failed) return kExitModuleFailed;
  if (!wrote) return kExitCannotRun;
  return violations.empty() ? 0 : kExitProblems;
}

}  // namespace bench
