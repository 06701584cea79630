// A gauge module running in a worker process, driven from the process that
// reports. The reporting process never loads the module: a Session starts
// a worker (on Linux a Wine process, under a Wine server of its own, inside
// a bubblewrap sandbox: no network, the file system read-only but for a
// scratch folder, its own process numbers; on Windows gaugebench.exe
// itself), which loads a copy of the module into the stand-in host and
// answers requests through a mapped mailbox file (protocol.h). Every call
// into the module has a time limit; when the module faults, hangs, ends
// the process, overflows its stack, raises an exception or overruns a text
// buffer, the request returns false and failure() names the routine or
// callback that was running. The worker ends with the Session, and by
// itself within a few seconds when the reporting process dies.
//
// Everything the worker sends is read as hostile: every message is length-
// bounded and every field checked before it is used.
//
// One Session is used from one thread at a time.

#ifndef BENCH_SESSION_H
#define BENCH_SESSION_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "render.h"

namespace bench {

struct Limits {
  int call_timeout_ms = 5000;  // per call into the module
};

// How the module failed while it ran; the command then exits with status 3.
struct ModuleFailure {
  // "value callback of element 3 (needle, bitmap 8192)", "gauge routine install", "module init",
  // "mouse callback of list[4]", "entry routine"
  std::string routine;
  // "access violation writing 0x00000000", "did not return within 5 s", "ended the process (ExitProcess 0)",
  // "stack overflow", "overran its text buffer of 9 bytes", "raised exception 0xE0000001", ...
  std::string what;
  // "Velt_Airspeed.gau+0x1234"; empty when unknown
  std::string where;
  // "the module failed in ROUTINE: WHAT at WHERE"
  std::string line() const;
};

struct ElementInfo {
  int index = 0;     // 1-based, in drawing order
  std::string kind;  // background | image | needle | readout | lamp | element
  int x = 0, y = 0;  // gauge pixels (a needle's pivot)
  bool shown = false;
  bool has_bitmap = false;
  uint32_t bitmap = 0;
  int width = 0, height = 0;  // of the bitmap
  bool has_variable = false;
  uint32_t variable = 0;
  double value = 0, angle = 0;
  std::string text;  // readouts
  int box_width = 0, box_height = 0;
  int character_count = 0;
  uint32_t kind_code = 0;  // the record's kind number
};

struct HitInfo {
  int cursor = 0;
  uint32_t help_id = 0;
};

struct ClickInfo {
  HitInfo hit;
  int list_index = -1;  // the child clicked, as its index in the list; -1: no clickable region
  uint32_t event = 0;   // the event sent, 0 for none
  bool called = false;  // the child's callback was called
  uint32_t callback = 0;
  uint32_t result = 0;
};

struct GaugeState {
  std::string gauge_name;
  uint32_t size_mm = 0;
  int width = 0, height = 0;  // gauge pixels
  std::vector<ElementInfo> elements;
  std::vector<std::string> violations;  // rules the host saw broken so far
  std::vector<uint32_t> events;         // every event a click has sent
  std::vector<host::FontChoice> fonts;  // fonts looked up by renders so far
  std::vector<uint32_t> looked_up;      // variables the module's routines looked up themselves
};

class Session {
 public:
  Session();
  ~Session();  // ends the worker; no process is left behind
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts a worker and loads the module in it. False with a one-line
  // reason when it cannot (no such file, not a gauge module, no sandbox):
  // exit status 2. When the module itself fails while loading (its entry
  // routine), failed() is true as well: exit status 3.
  bool open(const std::string& module_path, const Limits& limits, std::string* error);

  // Each returns false when the module failed; failure() says how, and the
  // worker is gone. Calls after a failure return false at once.
  bool set_variable(uint32_t id, double value);
  bool start();  // module init, then the gauge's query, install, initialize
  bool frame();  // update, then draw
  bool frames(uint32_t count);  // `count` frames in one request
  bool hit(int x, int y, HitInfo* out);
  bool click(int x, int y, ClickInfo* out);
  bool state(GaugeState* out);
  // The gauge as the last frame left it, drawn in the worker by the shared
  // renderer at `scale` (1 to 8). A picture larger than the worker draws
  // (wire::kMaxPicturePixels) comes back empty, with the reason in
  // `refused` when given.
  bool render(int scale, host::Picture* out, std::string* refused = nullptr);
  bool stop();  // the gauge's kill, then module deinit

  bool failed() const;
  const ModuleFailure& failure() const;
  // Ends the worker (also done by the destructor).
  void close();

  struct Worker;

 private:
  std::unique_ptr<Worker> worker_;
  ModuleFailure failure_;
  bool failed_ = false;
};

}  // namespace bench

#endif  // BENCH_SESSION_H
