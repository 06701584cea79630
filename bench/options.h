// gaugebench's command line: what each command is asked to do, and the
// bounds on what it may be asked.

#ifndef BENCH_OPTIONS_H
#define BENCH_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

constexpr int kExitProblems = 1;
constexpr int kExitCannotRun = 2;
constexpr int kExitModuleFailed = 3;

// Bounds on what a command line may ask.
constexpr long kMaxFrames = 100000;         // frames of a show, clicks included
constexpr int kMaxSweepFrames = 400;        // frames of a sweep
constexpr long kMaxScale = 8;
constexpr double kMaxTimeoutSeconds = 3600;
constexpr double kDefaultTimeoutSeconds = 5;

extern const char kUsage[];

struct Setting {
  uint32_t id;
  double value;
};

struct Click {
  int x, y;
};

struct Options {
  std::string command;
  std::string module;       // as given (UTF-8)
  std::string module_path;  // as Windows opens it (UTF-8)
  std::vector<Setting> settings;
  std::vector<Click> clicks;  // one per click, repeats written out
  long frames = 1;
  std::string out;
  long scale = 1;
  bool json = false;
  double timeout_seconds = kDefaultTimeoutSeconds;
  bool have_sweep = false;
  uint32_t sweep_id = 0;
  double sweep_from = 0, sweep_to = 0, sweep_step = 0;
};

// Parses the arguments (UTF-8, without the program name's); on a bad
// command line prints a message and the usage and exits with status 2.
Options parse(const std::vector<std::string>& args);

// Prints "gaugebench: MESSAGE" and the usage (gaugebench's, or a
// command's own), then exits with status 2.
[[noreturn]] void usage_error(const std::string& message);
[[noreturn]] void usage_error(const std::string& message, const char* usage);

// A variable's VALUE, as the command line and the view take it: a plain
// decimal number, nan, inf or -inf (any case, "infinity" too).
bool parse_double(const std::string& s, double* out);
// A whole decimal number from lo to hi.
bool parse_whole(const std::string& s, long long lo, long long hi, long long* out);

// Under Wine a Unix path (from the wrapper script) is a path on drive Z:.
std::string windows_path(const std::string& path);
bool running_under_wine();

// The number of frames a sweep gives.
int sweep_count(const Options& o);

}  // namespace bench

#endif  // BENCH_OPTIONS_H
