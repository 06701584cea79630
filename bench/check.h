// gaugebench check: reads a loaded gauge module's records and reports
// everything that breaks the rules of their layouts.

#ifndef BENCH_CHECK_H
#define BENCH_CHECK_H

#include <string>
#include <vector>

#include "host.h"

namespace bench {

struct Problem {
  std::string record;   // "GaugeHeader", "element 3 (needle, bitmap 8192)", "mouse region 5", ...
  std::string field;    // "version", "calibration table", ...; empty for the record as a whole
  std::string message;  // what is wrong, with the values found

  // One line: "record, field: message".
  std::string line() const;
};

struct CheckReport {
  std::vector<Problem> problems;
  int elements = 0;                // elements found in the tree
  int mouse_regions = -1;          // entries of the mouse-region list; -1 when the gauge has none
  bool mouse_list_checked = false;  // false when record problems made it unsafe to run the install
};

// Checks the records of the module `host` has loaded and not yet
// installed. Every pointer is checked to lie inside the module's image
// before it is followed, so corrupt records give messages, not crashes.
// To find the mouse-region list it installs and kills the gauge once,
// and only when the records it would walk are sound.
CheckReport check_module(host::Host& host);

}  // namespace bench

#endif  // BENCH_CHECK_H
