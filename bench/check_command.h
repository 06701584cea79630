// gaugebench check as a command: the report in text or as one JSON
// document, and the exit status.

#ifndef BENCH_CHECK_COMMAND_H
#define BENCH_CHECK_COMMAND_H

#include <string>

#include "check.h"

namespace bench {

constexpr int kCheckClean = 0;
constexpr int kCheckProblems = 1;
constexpr int kCheckNotAModule = 2;

// What the command prints and returns for a report.
struct CheckOutput {
  std::string out;  // standard output: the problems and the summary line, or one JSON document
  std::string err;  // standard error: the reason a file was not checked
  int status = kCheckClean;
};

// `shown_name` is the module as the user named it; `json` asks for one
// JSON document on standard output instead of text.
CheckOutput format_check(const std::string& shown_name, const CheckReport& report, bool json);

// Checks the file at `path` (as Windows opens it), prints the result and
// returns the exit status: 0 clean, 1 problems, 2 not a gauge module.
int check_command(const std::string& shown_name, const std::string& path, bool json);

}  // namespace bench

#endif  // BENCH_CHECK_COMMAND_H
