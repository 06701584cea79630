/*
 * Implements the view command: it loads a gauge module, serves a page that shows and drives it,
 * and reloads the module when its file changes. view_command parses the options and wires three
 * parts together: LiveModule owns the session and what must outlive it, ViewApp maps request paths
 * to LiveModule calls, and Server runs the loop. Requests and the file watch run on that loop's
 * one thread, so LiveModule needs no locks. Only the console handler runs on another thread, and
 * it shares just g_stop and g_done with the rest.
 */
#include "view_command.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "element_variables.h"
#include "json.h"
#include "options.h"
#include "render.h"
#include "report.h"
#include "server.h"
#include "session.h"
#include "view_check.h"

namespace view {

namespace {

constexpr size_t kMaxLog = 400;           // entries the page can still fetch
constexpr DWORD kWatchIntervalMs = 250;   // how often the module file is looked at
constexpr DWORD kSettleMs = 400;          // a changed file must stay unchanged this long before it is loaded
// The refusal text in ViewApp::frame spells this bound out, so change both together.
constexpr int kMaxScale = 4;

const char kUsage[] =
    "usage: gaugebench view MODULE [--port N] [--open] [--timeout SECONDS]\n"
    "\n"
    "Runs the gauge in a worker process and serves a page on 127.0.0.1 that shows it\n"
    "live: a control for each variable it reads, the cursor and help id under the\n"
    "pointer, clicks on its mouse regions, each element's state, the rules it breaks\n"
    "and check's findings. The first line printed is the page's address; only that\n"
    "address (it carries a random token) is answered. A rebuilt module is loaded\n"
    "afresh. --port picks the port (default: a free one), --open opens the browser,\n"
    "--timeout bounds each call into the module (default 5 s). Ctrl-C ends it.\n";

// Set by the console's Ctrl-C, Ctrl-Break and close events.
volatile LONG g_stop = 0;
HANDLE g_done = nullptr;  // signalled once the worker is gone

// Windows calls this on a thread of its own, so it only raises a flag that the main loop polls.
// Returning TRUE keeps the default handler from ending the process on Ctrl-C.
BOOL WINAPI on_console_event(DWORD event) {
  InterlockedExchange(&g_stop, 1);
  // Closing the console ends the process when this returns: give the
  // main loop the time to end the worker first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(g_done, 4000);
  return TRUE;
}

// NaN and infinities are spelled out as /set accepts them, rather than left to the C library's
// formatting. Other values keep ten significant digits.
std::string number(double v) {
  if (isnan(v)) return "nan";
  if (isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[32];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

using bench::hex;

using bench::parse_double;
using bench::parse_whole;

std::string clock_time() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  return text;
}

// The browser cursor nearest to a mouse region's cursor code. The codes
// seen are 1 on the half of a knob that raises and 2 on the half that
// lowers (right and left halves): arrows pointing that way. Any other
// code on a clickable region is a plain pointer.
const char* css_cursor(int cursor) {
  switch (cursor) {
    case -1: return "default";
    case 1: return "e-resize";
    case 2: return "w-resize";
  }
  return "pointer";
}

// Two stamps of a missing file compare equal, since both keep the defaults; watch relies on this
// to treat absence as a state like any other.
struct FileStamp {
  bool exists = false;
  uint64_t size = 0;
  uint64_t written = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file that cannot be examined counts as missing. The high halves are widened before the shift,
// so a size of high 1, low 0 gives 4294967296.
FileStamp stamp_of(const std::string& path) {
  FileStamp s;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return s;
  s.exists = true;
  s.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  s.written = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  return s;
}

// Hashes the three colour bytes of each pixel and skips the top byte, which the page never
// receives. Width and height are mixed into the seed so that equal pixels in another shape differ:
// 2 by 3 mixes in 62 ^ 3 = 61, 3 by 2 mixes in 93 ^ 2 = 95.
uint32_t fnv1a(const std::vector<uint32_t>& pixels, int width, int height) {
  uint32_t h = 2166136261u ^ uint32_t(width) * 31u ^ uint32_t(height);
  for (uint32_t p : pixels) {
    h = (h ^ (p & 0xFF)) * 16777619u;
    h = (h ^ (p >> 8 & 0xFF)) * 16777619u;
    h = (h ^ (p >> 16 & 0xFF)) * 16777619u;
  }
  return h;
}

// `seq` rises by one per entry and is not reused, so the page can ask for what came after the last
// one it saw.
struct LogEntry {
  uint64_t seq;
  std::string time;
  std::string kind;  // set, click, event, callback, reload, failure, host, note
  std::string text;
};

// The module as the page sees it: a session in a worker, started afresh
// when the file changes or the page asks for a restart.
class LiveModule {
 public:
  LiveModule(std::string given, std::string path, bench::Limits limits)
      : given_(std::move(given)), path_(std::move(path)), limits_(limits) {}

  // Starts a new worker with the module, replaying the variables the page
  // has set. False with `error` when it cannot be loaded at all.
  bool start(std::string* error) {
    // The old session goes before the new one is made. Settings, the log and the frame and change
    // counters are left alone, as they belong to the page's view and not to one worker.
    session_.reset();
    state_ = bench::GaugeState{};
    have_state_ = false;
    failed_ = false;
    failure_.clear();
    load_error_.clear();
    violations_seen_ = 0;
    ++generation_;
    // Stamped before the file is read: a write that lands during the load then differs from stamp_
    // and leads to another load.
    stamp_ = stamp_of(path_);
    pending_ = stamp_;
    findings_ = check_findings(given_, path_);
    ranges_ = element_variables(path_);
    session_ = std::make_unique<bench::Session>();
    std::string reason;
    if (!session_->open(path_, limits_, &reason)) {
      // A module that broke while loading still gives true, so the page is served and can show the
      // failure. False is kept for a file that could not be opened as a module.
      if (session_->failed()) {
        fail();
        return true;
      }
      load_error_ = reason;
      session_.reset();
      if (error) *error = reason;
      log("failure", given_ + ": " + reason);
      return false;
    }
    // Replayed before start, so the module's first calls already see the page's values.
    for (const auto& [id, value] : settings_)
      if (!session_->set_variable(id, value)) return fail(), true;
    if (!session_->start() || !session_->frame()) return fail(), true;
    refresh_state();
    return true;
  }

  // After a failure session_ is closed but not null, so both tests are needed.
  bool running() const { return session_ && !failed_; }

  // The value is stored even when no module is running, and the next start replays it. Setting a
  // variable again moves its id to the end of order_ instead of adding it twice.
  void set(uint32_t id, double value) {
    ++changes_;
    settings_[id] = value;
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    order_.push_back(id);
    log("set", "variable " + std::to_string(id) + " = " + number(value));
    if (running() && !session_->set_variable(id, value)) fail();
  }

  // One frame (update, then draw) and its picture at `scale`.
  bool frame(int scale, host::Picture* picture) {
    if (!running()) return false;
    // `fail(), false` records the failure and then returns false; the same form is used throughout
    // the class.
    if (!session_->frame() || !session_->render(scale, picture)) return fail(), false;
    ++frames_;
    return true;
  }

  bool hit(int x, int y, bench::HitInfo* out) {
    if (!running()) return false;
    if (!session_->hit(x, y, out)) return fail(), false;
    return true;
  }

  // Clicks and logs what the click reached, in the words show uses.
  bool click(int x, int y, bench::ClickInfo* out, std::string* what) {
    // Counted before the running test, so a click on a stopped module still advances the number
    // the page compares with.
    ++changes_;
    if (!running()) return false;
    if (!session_->click(x, y, out)) return fail(), false;
    const bench::ClickInfo& c = *out;
    *what = "at (" + std::to_string(x) + ", " + std::to_string(y) + "): cursor " + std::to_string(c.hit.cursor) +
            ", help id " + std::to_string(c.hit.help_id) + "; " + bench::click_reached(c);
    // A callback outranks an event id, and a click that reached neither is logged as a plain
    // click.
    log(c.called ? "callback" : c.event ? "event" : "click", *what);
    return true;
  }

  // Fetches the element states and logs rules newly broken.
  void refresh_state() {
    if (!running()) return;
    bench::GaugeState s;
    if (!session_->state(&s)) return fail();
    state_ = std::move(s);
    have_state_ = true;
    // Logs only the tail of the list: with 3 seen and 5 reported, entries 3 and 4 are logged. This
    // relies on the session's list only growing; start sets the count back to 0 for a new session.
    for (; violations_seen_ < state_.violations.size(); ++violations_seen_)
      log("host", "host: " + state_.violations[violations_seen_]);
  }

  // Looks at the module file; loads it afresh once a change has settled.
  void watch() {
    // Three stamps are compared: the file now, the one last loaded and the one last seen. A change
    // first seen at 0 ms is still too fresh at 250 ms and is loaded at 500 ms, the first look past
    // the 400 ms wait. Each further change begins the wait again, so a file still being written is
    // not loaded.
    DWORD now = GetTickCount();
    if (now - last_watch_ < kWatchIntervalMs) return;
    last_watch_ = now;
    FileStamp s = stamp_of(path_);
    // Back to the loaded state, so a change that was waiting is forgotten.
    if (s == stamp_) {
      pending_ = s;
      return;
    }
    if (!(s == pending_)) {
      pending_ = s;
      pending_since_ = now;
      return;
    }
    if (now - pending_since_ < kSettleMs) return;
    if (!s.exists) {
      if (notice_.find("is gone") == std::string::npos) {
        notice_ = clock_time() + ": the module file is gone; waiting for it to come back";
        log("reload", notice_);
        ++notice_seq_;
      }
      // Makes absence the known state, so that the file's return counts as a change. The running
      // session is kept meanwhile.
      stamp_ = s;
      return;
    }
    std::string error;
    // start renews stamp_ even when it fails, so a bad file is tried once and not at each look.
    bool loaded = start(&error);
    notice_ = clock_time() + ": the module file changed; " +
              (loaded ? std::string("loaded it afresh in a new worker")
                      : "could not load it (" + error + "); watching for the next change");
    ++notice_seq_;
    log("reload", notice_);
  }

  // Loads without waiting for a change in the file; page settings are replayed here as well.
  void restart() {
    std::string error;
    bool loaded = start(&error);
    notice_ = clock_time() + ": " + (loaded ? std::string("restarted the module in a new worker")
                                            : "could not restart the module (" + error + ")");
    ++notice_seq_;
    log("reload", notice_);
  }

  // A failed session gets no stop call, only its release.
  void stop() {
    if (running()) session_->stop();
    session_.reset();
  }

  void state_json(bench::Json& j, uint64_t since) const;

  void log(const std::string& kind, const std::string& text) {
    log_.push_back({++log_seq_, clock_time(), kind, text});
    while (log_.size() > kMaxLog) log_.pop_front();
  }

  const std::string& failure() const { return failure_; }
  // Changes the page has asked for (variables set, clicks), counted so a
  // frame can say which of them it shows.
  uint64_t changes() const { return changes_; }
  uint64_t frames() const { return frames_; }

 private:
  // The reason is read from the session before close. The object itself is kept, which lets
  // state_json tell a failed module from one that could not be loaded.
  void fail() {
    failed_ = true;
    failure_ = session_ && session_->failed() ? session_->failure().line()
                                              : std::string("the worker stopped answering");
    fprintf(stderr, "gaugebench: %s: %s\n", given_.c_str(), failure_.c_str());
    log("failure", failure_);
    if (session_) session_->close();
  }

  // given_ is the name as typed, used in messages; path_ is the one opened and watched.
  std::string given_, path_;
  bench::Limits limits_;
  std::unique_ptr<bench::Session> session_;
  // The last state fetched. It outlives a failure, so the page can go on showing the elements as
  // they were.
  bench::GaugeState state_;
  bool have_state_ = false;
  bool failed_ = false;
  std::string failure_;
  std::string load_error_;
  std::map<uint32_t, double> settings_;
  // Ids set by the page, the most recent last.
  std::vector<uint32_t> order_;
  size_t violations_seen_ = 0;
  int generation_ = 0;
  uint64_t frames_ = 0;
  uint64_t changes_ = 0;
  // The stamp of the file last dealt with, and the latest one seen while waiting for it to settle.
  FileStamp stamp_, pending_;
  DWORD pending_since_ = 0, last_watch_ = 0;
  std::string notice_;
  uint64_t notice_seq_ = 0;
  Findings findings_;
  std::vector<ElementVariable> ranges_;
  std::deque<LogEntry> log_;
  uint64_t log_seq_ = 0;
};

void LiveModule::state_json(bench::Json& j, uint64_t since) const {
  j.object().field("generation", generation_);
  // A null session without a failure means the last load was refused, and the next field then
  // carries load_error_.
  j.field("status", failed_ ? "failed" : session_ ? "running" : "cannot load");
  j.field("failure", failed_ ? failure_ : load_error_);
  // The number lets the page notice a new notice even when its text is the same.
  j.field("notice", notice_).field("notice_seq", int64_t(notice_seq_));
  j.field("module", given_).field("frames", int64_t(frames_));
  if (have_state_) {
    j.field("gauge", state_.gauge_name).field("size_mm", state_.size_mm);
    j.field("width", state_.width).field("height", state_.height);
  }
  j.key("elements").array();
  for (const bench::ElementInfo& e : state_.elements) {
    j.object().field("index", e.index).field("kind", e.kind).field("x", e.x).field("y", e.y).field("shown", e.shown);
    if (e.has_bitmap) j.field("bitmap", e.bitmap);
    if (e.has_variable) j.field("variable", e.variable);
    if (e.kind == "needle") j.field("value", e.value).field("angle", e.angle);
    if (e.kind == "readout") j.field("value", e.value).field("text", e.text);
    if (e.kind == "lamp") j.field("lit", e.shown);
    j.end();
  }
  j.end();

  // One control per variable the elements read, with a slider range from
  // the needle that shows it when its calibration is known.
  j.key("variables").array();
  // The records' variables in drawing order, then any the session names besides.
  std::vector<uint32_t> ids;
  // Each source adds only ids not yet listed, so the controls keep the order of first mention.
  for (const ElementVariable& r : ranges_)
    if (std::find(ids.begin(), ids.end(), r.variable) == ids.end()) ids.push_back(r.variable);
  for (const bench::ElementInfo& e : state_.elements)
    if (e.has_variable && e.variable != 0 && std::find(ids.begin(), ids.end(), e.variable) == ids.end())
      ids.push_back(e.variable);
  // Those the module's routines look up themselves (a lamp's variable),
  // from the record each lookup hands the host.
  for (uint32_t id : state_.looked_up)
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  // And those the page has set by id, which nothing else names.
  for (uint32_t id : order_)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  for (uint32_t id : ids) {
    double lo = 0, hi = 0;
    bool found = false;
    std::string from;
    // The first calibrated element for the variable decides the range; later ones are skipped
    // through `found`.
    for (const ElementVariable& r : ranges_) {
      if (r.variable != id || !r.calibrated || found) continue;
      found = true;
      lo = r.low;
      hi = r.high;
      from = "calibration of element " + std::to_string(r.index);
    }
    auto set = settings_.find(id);
    double value = set == settings_.end() ? 0.0 : set->second;
    if (!found) {
      // No calibration to go by: a span around what has been set.
      lo = 0;
      hi = 100;
      // The span widens only towards the value: 200 gives 0 to 250 and -40 gives -50 to 100. NaN
      // and infinities cannot bound a slider, so they leave 0 to 100.
      if (isfinite(value)) {
        if (value > hi) hi = value * 1.25;
        if (value < lo) lo = value * 1.25;
      }
      from = "no calibration known";
    }
    j.object().field("id", id).field("value", value).field("set", set != settings_.end());
    j.field("min", lo).field("max", hi).field("range_from", from).end();
  }
  j.end();

  j.key("violations").array();
  for (const std::string& v : state_.violations) j.value(v);
  j.end().key("events").array();
  for (uint32_t e : state_.events) j.value(e);
  j.end();
  j.key("check").object().field("summary", findings_.summary).key("problems").array();
  for (const std::string& p : findings_.problems) j.value(p);
  j.end().end();
  j.key("fonts").array();
  for (const host::FontChoice& f : state_.fonts)
    j.object().field("face", f.face).field("used", f.used).field("substitute", f.substitute).end();
  j.end();
  // Entries newer than `since` are sent: 10 brings 11 and up. Entries already pushed out by
  // kMaxLog are gone, so a page far behind sees a gap in the numbers.
  j.field("log_seq", int64_t(log_seq_)).key("log").array();
  for (const LogEntry& e : log_)
    if (e.seq > since)
      j.object().field("seq", int64_t(e.seq)).field("time", e.time).field("kind", e.kind).field("text", e.text).end();
  j.end().end();
}

Reply json_reply(const bench::Json& j) { return {200, "application/json", j.text(), ""}; }

Reply text_reply(int status, const std::string& text) { return {status, "text/plain; charset=utf-8", text + "\n", ""}; }

// A missing field and an empty one look alike to the callers.
std::string field(const std::map<std::string, std::string>& m, const char* name) {
  auto it = m.find(name);
  return it == m.end() ? "" : it->second;
}

class ViewApp {
 public:
  ViewApp(LiveModule& module, const Server& server) : module_(module), server_(server) {}

  // Chooses an action by path and method. Actions that change the module take POST only, with
  // arguments from the body; reads take GET, with arguments from the query.
  Reply handle(const Request& r) {
    const bool get = r.method == "GET", post = r.method == "POST";
    if (r.path == "/" || r.path == "/view.css" || r.path == "/view.js") {
      if (!get) return text_reply(405, "Method Not Allowed");
      return page_file(r.path);
    }
    std::map<std::string, std::string> form;
    if (post && !parse_form(r.body, &form)) return text_reply(400, "malformed form");
    const auto& args = post ? form : r.query;
    if (r.path == "/frame" && get) return frame(args);
    if (r.path == "/state" && get) return state(args);
    if (r.path == "/hit" && get) return hit(args);
    if (r.path == "/set" && post) return set(args);
    if (r.path == "/click" && post) return click(args);
    if (r.path == "/restart" && post) {
      module_.restart();
      return ok();
    }
    // Reached only when a known path came with the wrong method, which earns 405; unknown paths
    // fall through to 404.
    if (r.path == "/frame" || r.path == "/state" || r.path == "/hit" || r.path == "/set" || r.path == "/click" ||
        r.path == "/restart")
      return text_reply(405, "Method Not Allowed");
    return text_reply(404, "Not Found");
  }

 private:
  Reply page_file(const std::string& path) {
    const char* name = path == "/" ? "VIEW_HTML" : path == "/view.css" ? "VIEW_CSS" : "VIEW_JS";
    const char* type = path == "/" ? "text/html; charset=utf-8"
                       : path == "/view.css" ? "text/css; charset=utf-8"
                                             : "text/javascript; charset=utf-8";
    // An empty asset means the page was not built in. The placeholder replaced below is nine
    // characters long, and the loop ends because a hex token cannot contain it again.
    std::string body = asset(name);
    if (body.empty()) return text_reply(404, "this gaugebench was built without its page");
    // The page names its own files with the token, which is hex.
    for (size_t at; (at = body.find("__TOKEN__")) != std::string::npos;) body.replace(at, 9, server_.token());
    return {200, type, body, ""};
  }

  // "ok" tells whether the module is running, not whether the request was understood. A value set
  // while it is stopped is stored, yet answers false.
  Reply ok() {
    bench::Json j;
    j.object().field("ok", module_.running()).field("failure", module_.failure());
    j.field("change", int64_t(module_.changes())).end();
    return json_reply(j);
  }

  // One frame as raw RGBA bytes, or 204 when its pixels are those the
  // page already shows (it names their hash in `last`).
  Reply frame(const std::map<std::string, std::string>& args) {
    long long scale = 1;
    if (!parse_whole(field(args, "scale"), 1, kMaxScale, &scale)) return text_reply(400, "scale wants 1 to 4");
    host::Picture picture;
    // Each call advances the gauge by one frame, even when the answer turns out to carry no
    // pixels.
    if (!module_.frame(int(scale), &picture)) return {204, "", "", "X-Gauge: stopped\r\n"};
    uint32_t hash = fnv1a(picture.pixels, picture.width, picture.height);
    std::string headers = "X-Gauge: running\r\nX-Width: " + std::to_string(picture.width) +
                          "\r\nX-Height: " + std::to_string(picture.height) + "\r\nX-Hash: " + std::to_string(hash) +
                          "\r\nX-Frame: " + std::to_string(module_.frames()) +
                          "\r\nX-Change: " + std::to_string(module_.changes()) + "\r\n";
    // The headers go out with the 204 as well, so the page still learns which frame and change its
    // picture stands for.
    if (field(args, "last") == std::to_string(hash)) return {204, "", "", headers};
    // Four bytes per pixel, in the order red, green, blue and a fixed opaque alpha: 0x00123456
    // becomes 12 34 56 FF.
    std::string body(picture.pixels.size() * 4, '\0');
    char* out = body.data();
    for (uint32_t p : picture.pixels) {
      *out++ = char(p >> 16 & 0xFF);
      *out++ = char(p >> 8 & 0xFF);
      *out++ = char(p & 0xFF);
      *out++ = char(0xFF);
    }
    return {200, "application/octet-stream", std::move(body), headers};
  }

  Reply state(const std::map<std::string, std::string>& args) {
    long long since = 0;
    std::string s = field(args, "since");
    if (!s.empty() && !parse_whole(s, 0, 1LL << 40, &since)) return text_reply(400, "since wants a number");
    // Refreshed first, so that rules broken since the last request reach the log in this same
    // answer.
    module_.refresh_state();
    bench::Json j;
    module_.state_json(j, uint64_t(since));
    return json_reply(j);
  }

  // The range fits an int, so the casts lose nothing. Neither output is written unless both
  // numbers parse.
  bool point(const std::map<std::string, std::string>& args, int* x, int* y) {
    long long vx, vy;
    if (!parse_whole(field(args, "x"), -100000, 100000, &vx) || !parse_whole(field(args, "y"), -100000, 100000, &vy))
      return false;
    *x = int(vx);
    *y = int(vy);
    return true;
  }

  Reply hit(const std::map<std::string, std::string>& args) {
    int x, y;
    if (!point(args, &x, &y)) return text_reply(400, "hit wants x and y in gauge pixels");
    bench::HitInfo h;
    bench::Json j;
    // A stopped or failing module is an ordinary answer with "ok" false and the reason, not an
    // HTTP error.
    if (!module_.hit(x, y, &h)) {
      j.object().field("ok", false).field("failure", module_.failure()).end();
      return json_reply(j);
    }
    j.object().field("ok", true).field("x", x).field("y", y).field("cursor", h.cursor);
    j.field("css", css_cursor(h.cursor)).field("help_id", h.help_id).end();
    return json_reply(j);
  }

  Reply set(const std::map<std::string, std::string>& args) {
    long long id;
    double value;
    // The upper bound is the largest uint32_t, so the cast below keeps the id whole.
    if (!parse_whole(field(args, "id"), 0, 0xFFFFFFFFLL, &id)) return text_reply(400, "set wants a variable id");
    if (!parse_double(field(args, "value"), &value))
      return text_reply(400, "set wants a number, nan, inf or -inf, not '" + field(args, "value") + "'");
    module_.set(uint32_t(id), value);
    return ok();
  }

  Reply click(const std::map<std::string, std::string>& args) {
    int x, y;
    if (!point(args, &x, &y)) return text_reply(400, "click wants x and y in gauge pixels");
    bench::ClickInfo c;
    std::string what;
    bench::Json j;
    if (!module_.click(x, y, &c, &what)) {
      j.object().field("ok", false).field("failure", module_.failure()).end();
      return json_reply(j);
    }
    j.object().field("ok", true).field("change", int64_t(module_.changes())).field("text", what);
    j.field("cursor", c.hit.cursor).field("help_id", c.hit.help_id);
    // A click that met no entry of the mouse list sends null, which the page can tell from index
    // 0.
    if (c.list_index >= 0) j.field("list_index", c.list_index); else j.key("list_index").null();
    j.field("event", c.event).field("called", c.called);
    if (c.called) j.field("callback", hex(c.callback)).field("result", c.result);
    j.end();
    return json_reply(j);
  }

  LiveModule& module_;
  const Server& server_;
};

[[noreturn]] void usage_error(const std::string& message) { bench::usage_error(message, kUsage); }

}  // namespace

int view_command(const std::vector<std::string>& args) {
  std::string module;
  long long port = 0;
  bool open_browser = false;
  bench::Limits limits;
  // Starts at 1, as args[0] is not an option. Options that take a value step `i` past it.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--port") {
      if (i + 1 >= args.size() || !parse_whole(args[++i], 1, 65535, &port))
        usage_error("--port wants a number from 1 to 65535");
    } else if (a == "--timeout") {
      double seconds = 0;
      // Written as !(seconds >= 0.1) so that NaN is refused too; `seconds < 0.1` would be false
      // for it.
      if (i + 1 >= args.size() || !parse_double(args[++i], &seconds) || !(seconds >= 0.1) ||
          seconds > bench::kMaxTimeoutSeconds)
        usage_error("--timeout wants seconds from 0.1 to " + number(bench::kMaxTimeoutSeconds));
      limits.call_timeout_ms = int(seconds * 1000);
    } else if (a == "--open") {
      open_browser = true;
    } else if (a.size() > 1 && a[0] == '-') {
      usage_error("unknown option " + a + " for view");
    } else if (module.empty()) {
      module = a;
    } else {
      usage_error("more than one module given ('" + module + "', '" + a + "')");
    }
  }
  if (module.empty()) usage_error("view needs a module");

  // Created before the handler is installed, because the handler waits on it.
  g_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);

  LiveModule live(module, bench::windows_path(module), limits);
  std::string error;
  // The module comes before the port, so no address is printed for a file that cannot be loaded. A
  // module that failed in its worker passes here, and the page shows why.
  if (!live.start(&error)) {
    fprintf(stderr, "gaugebench: %s: %s\n", module.c_str(), error.c_str());
    return bench::kExitCannotRun;
  }
  Server server;
  if (!server.listen(uint16_t(port), &error)) {
    live.stop();
    fprintf(stderr, "gaugebench: view: %s\n", error.c_str());
    return bench::kExitCannotRun;
  }
  printf("%s\n", server.address().c_str());
  printf("serving %s on 127.0.0.1 only; Ctrl-C ends it\n", module.c_str());
  // Flushed because output to a pipe is buffered, and whoever waits for the address would not see
  // it while the loop runs.
  fflush(stdout);
  live.log("note", "serving " + module);
  // ShellExecute reports success with a value above 32. A browser that does not open is only a
  // warning, as the address is already printed.
  if (open_browser && reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", server.address().c_str(), nullptr,
                                                               nullptr, SW_SHOWNORMAL)) <= 32)
    fprintf(stderr, "gaugebench: view: could not open a browser; open the address above\n");

  ViewApp app(live, server);
  // Blocks here until a console event raises g_stop, which is polled once per pass of the loop.
  server.run([&](const Request& r) { return app.handle(r); }, [&] { live.watch(); },
             [] { return InterlockedCompareExchange(&g_stop, 0, 0) != 0; });
  live.stop();
  printf("stopped\n");
  fflush(stdout);
  // Comes after live.stop, as it frees a waiting console handler, whose return lets Windows end
  // the process.
  SetEvent(g_done);
  return 0;
}

}  // namespace view
