/*
 * Turns the command line of show, sweep and check into an Options. parse walks the arguments once,
 * taking an option only for the commands it belongs to, then checks what can be judged only at the
 * end, such as a missing module or the sweep's range. The number parsers return false on bad text,
 * and parse answers that with usage_error, which ends the process, so parse needs no error result.
 */
#include "options.h"

#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace bench {

// The limits stand here as plain text, so a change to kMaxFrames, kMaxSweepFrames or kMaxScale has
// to be repeated here.
const char kUsage[] =
    "usage:\n"
    "  gaugebench show  MODULE [--set ID=VALUE]... [--frames N] [--click X,Y[*N]]... [--out FILE.png] [--scale K]\n"
    "                   [--timeout SECONDS] [--json]\n"
    "  gaugebench sweep MODULE --var ID=FROM:TO:STEP [--set ID=VALUE]... [--out FILE.png] [--scale K]\n"
    "                   [--timeout SECONDS] [--json]\n"
    "  gaugebench check MODULE [--json]\n"
    "  gaugebench view  MODULE [--port N] [--open] [--timeout SECONDS]\n"
    "\n"
    "show   installs the gauge, runs N frames (update, then draw; default 1), applies the\n"
    "       clicks one after each frame (adding frames as needed, so the last frame shows\n"
    "       them all), prints what each element shows and what each click reached, and\n"
    "       writes the last frame as a PNG.\n"
    "sweep  one frame per value of a variable, laid out as a labelled contact sheet.\n"
    "view   serves a live page of the gauge on 127.0.0.1 (gaugebench view --help).\n"
    "check  checks the module file's records without running any of its code; exit 0 clean,\n"
    "       1 problems, 2 not a gauge module or a bad command line.\n"
    "show and sweep run the module in a sandboxed worker process; each call into it may\n"
    "take at most --timeout seconds (default 5). Exit status 3: the module failed while\n"
    "it ran (the line says which routine, what happened and where).\n"
    "Frames and clicks together at most 100000, sweeps at most 400 frames, --scale 1 to 8,\n"
    "pictures at most 4096 by 4096 pixels' worth.\n"
    "Positions are pixels of the gauge's background. VALUE may be nan, inf or -inf.\n";

// Letter case and surrounding spaces are ignored, so " 1E3 " gives 1000. On false, out may already
// have been written, so it counts only after true. A number too large for a double, such as 1e999,
// comes back as infinity.
bool parse_double(const std::string& s, double* out) {
  std::string t;
  for (char c : s) t += char(tolower(uint8_t(c)));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  if (t == "nan") return *out = NAN, true;
  if (t == "inf" || t == "+inf" || t == "infinity") return *out = INFINITY, true;
  if (t == "-inf" || t == "-infinity") return *out = -INFINITY, true;
  if (t.empty() || t.size() > 64) return false;
  // Plain decimal numbers only: no hex, no "nan(...)" forms of strtod.
  for (char c : t)
    if (!strchr("0123456789+-.e", c)) return false;
  char* end = nullptr;
  *out = strtod(t.c_str(), &end);
  // The whole text must be used up: "1.5.2" stops at the second point and is refused.
  return end && *end == 0;
}

// Accepts a decimal number from lo to hi, both included, and leaves out untouched on failure.
// strtoll clamps on overflow, so bounds inside the range of long long refuse such input too.
bool parse_whole(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty() || s.size() > 20) return false;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

namespace {

// The range is checked as long long before the value is narrowed, so lo and hi must themselves fit
// T.
template <typename T>
bool parse_int(const std::string& s, long long lo, long long hi, T* out) {
  long long v;
  if (!parse_whole(s, lo, hi, &v)) return false;
  *out = T(v);
  return true;
}

}  // namespace

bool running_under_wine() {
  // Wine's ntdll exports wine_get_version and the one of Windows does not. GetModuleHandleA adds
  // no reference, so there is nothing to free.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string windows_path(const std::string& path) {
  // Wine maps drive Z: to the Unix root by default, so /a/b.gau becomes Z:\a\b.gau. Other paths
  // stay as given.
  if (path.empty() || path[0] != '/' || !running_under_wine()) return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

void usage_error(const std::string& message) { usage_error(message, kUsage); }

void usage_error(const std::string& message, const char* usage) {
  fprintf(stderr, "gaugebench: %s\n%s", message.c_str(), usage);
  exit(kExitCannotRun);
}

// Counts both ends. The small addition makes up for rounding: 0.3 / 0.1 comes out just under 3,
// and without it 0:0.3:0.1 would lose its last frame and give 3 instead of 4. The step must not be
// zero.
int sweep_count(const Options& o) {
  return int(floor((o.sweep_to - o.sweep_from) / o.sweep_step + 1e-9)) + 1;
}

Options parse(const std::vector<std::string>& args) {
  Options o;
  if (args.empty()) usage_error("no command given");
  o.command = args[0];
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    fputs(kUsage, stdout);
    exit(0);
  }
  if (o.command != "show" && o.command != "sweep" && o.command != "check") usage_error("unknown command '" + o.command + "'");
  long long click_total = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    // Advances the loop's own index, so the value is not read again as an argument. It may begin
    // with a minus sign, as in --click -5,3.
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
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
      if (!parse_int(next(), 1, kMaxFrames, &o.frames)) usage_error("--frames wants a number from 1 to 100000");
    } else if (a == "--click" && o.command == "show") {
      std::string v = next();
      long x, y, repeat = 1;
      size_t comma = v.find(','), star = v.find('*');
      // For "12,34*3" the comma is at 2 and the star at 5, so two characters, "34", are taken.
      // With no comma this is empty, and the test below refuses the input.
      std::string ys = v.substr(comma == std::string::npos ? v.size() : comma + 1,
                                star == std::string::npos ? std::string::npos : star - comma - 1);
      if (comma == std::string::npos || !parse_int(v.substr(0, comma), -100000, 100000, &x) ||
          !parse_int(ys, -100000, 100000, &y) ||
          (star != std::string::npos && !parse_int(v.substr(star + 1), 1, 10000, &repeat)))
        usage_error("--click wants X,Y or X,Y*N, not '" + v + "'");
      // Each click takes a frame of its own, and one more shows them all.
      click_total += repeat;
      // Tested before the clicks are stored, and with >= to leave room for the final frame.
      if (click_total >= kMaxFrames)
        usage_error("the clicks ask for more than " + std::to_string(kMaxFrames) + " frames; ask for fewer");
      for (long k = 0; k < repeat; ++k) o.clicks.push_back({int(x), int(y)});
    } else if (a == "--out" && o.command != "check") {
      o.out = next();
    } else if (a == "--scale" && o.command != "check") {
      if (!parse_int(next(), 1, kMaxScale, &o.scale)) usage_error("--scale wants a whole number from 1 to 8");
    } else if (a == "--timeout" && o.command != "check") {
      std::string v = next();
      // Written as !(x >= 0.1) so that nan, which parse_double accepts, is refused as well.
      if (!parse_double(v, &o.timeout_seconds) || !(o.timeout_seconds >= 0.1) || o.timeout_seconds > kMaxTimeoutSeconds)
        usage_error("--timeout wants a number of seconds from 0.1 to 3600, not '" + v + "'");
    } else if (a == "--var" && o.command == "sweep") {
      std::string v = next();
      // Without a first colon c2 stays npos; searching from c1 + 1 would wrap round to the start
      // of the text.
      size_t eq = v.find('='), c1 = v.find(':', eq), c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
      long long id;
      if (eq == std::string::npos || c2 == std::string::npos || !parse_int(v.substr(0, eq), 0, 0xFFFFFFFFLL, &id) ||
          !parse_double(v.substr(eq + 1, c1 - eq - 1), &o.sweep_from) ||
          !parse_double(v.substr(c1 + 1, c2 - c1 - 1), &o.sweep_to) || !parse_double(v.substr(c2 + 1), &o.sweep_step))
        usage_error("--var wants ID=FROM:TO:STEP, not '" + v + "'");
      o.sweep_id = uint32_t(id);
      o.have_sweep = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // An option of another command also ends up here, while a lone "-" is taken as the module.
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
    // parse_double lets nan and inf through, so they are refused here. Equal ends are allowed with
    // a nonzero step and give one frame.
    if (!isfinite(o.sweep_from) || !isfinite(o.sweep_to) || !isfinite(o.sweep_step) || o.sweep_step == 0 ||
        (span != 0 && (span > 0) != (o.sweep_step > 0)))
      usage_error("--var: the step must lead from FROM to TO");
    // The same formula as sweep_count, but compared as a double, because a huge count would not
    // fit the int that sweep_count returns. The two must stay in step.
    if (floor(span / o.sweep_step + 1e-9) + 1 > kMaxSweepFrames)
      usage_error("--var gives more than " + std::to_string(kMaxSweepFrames) + " frames; take a larger step");
  }
  // module keeps the user's spelling; module_path is the form for opening the file.
  o.module_path = windows_path(o.module);
  return o;
}

}  // namespace bench
