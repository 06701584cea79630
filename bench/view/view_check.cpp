/*
 * Runs check on a file and splits its text report into problem lines and a closing summary.
 */
#include "view_check.h"

#include "check_command.h"

namespace view {

Findings check_findings(const std::string& shown_name, const std::string& path) {
  bench::CheckOutput o = bench::format_check(shown_name, bench::check_file(path), false);
  Findings f;
  std::string text = o.status == bench::kCheckNotAModule ? o.err : o.out;
  // check's lines: each problem, then the summary.
  size_t start = 0;
  std::vector<std::string> lines;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The last non-empty line is the summary: "a\nb\nc\n" gives problems a and b and summary c. An
  // empty report leaves both empty.
  if (!lines.empty()) {
    f.summary = lines.back();
    lines.pop_back();
  }
  f.problems = lines;
  return f;
}

}  // namespace view
