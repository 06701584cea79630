// gaugebench check: reads a gauge module's file, maps it as the Windows
// loader would, and reports everything in its records that breaks the
// rules of their layouts. It runs none of the module's code.

#ifndef BENCH_CHECK_H
#define BENCH_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "check_problem.h"
#include "pe_image.h"

namespace bench {

struct CheckReport {
  // Why the file is no gauge module that check can read ("no such file",
  // "is a 64-bit library; ...", "is not a gauge module: it exports no
  // Linkage"); empty when its records were checked.
  std::string error;
  std::vector<Problem> problems;
  std::string gauge_name;   // as the module holds it (not escaped); empty when unreadable
  bool has_gauge_name = false;
  int elements = 0;                  // elements found in the tree
  int mouse_regions = -1;            // entries of the mouse-region list; -1 when none was found
  bool mouse_list_checked = false;   // a mouse-region list was found and its entries checked
  std::string mouse_list_note;       // when none was checked: why, in words
  std::vector<PeImportedLibrary> imports;  // the libraries the module imports from
};

// Checks the module file at `path` (a path as Windows opens it), mapped at
// `base` (0: the module's preferred base; any other base gives the same
// report for a sound module).
CheckReport check_file(const std::string& path, uint32_t base = 0);

}  // namespace bench

#endif  // BENCH_CHECK_H
