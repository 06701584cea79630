// check's findings on the module file, for the page. Reads the file
// only: no code of the module runs in the serving process.

#ifndef BENCH_VIEW_VIEW_CHECK_H
#define BENCH_VIEW_VIEW_CHECK_H

#include <string>
#include <vector>

namespace view {

struct Findings {
  std::string summary;                // the line check ends its report with
  std::vector<std::string> problems;  // one line each, as check prints them
};

Findings check_findings(const std::string& shown_name, const std::string& path);

}  // namespace view

#endif  // BENCH_VIEW_VIEW_CHECK_H
