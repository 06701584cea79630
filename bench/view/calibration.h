// The variable each element reads and, for a needle, the range of its
// calibration table, read from the module file itself (no code of the
// module runs): the view makes a control per variable, its slider
// spanning that range.

#ifndef BENCH_VIEW_CALIBRATION_H
#define BENCH_VIEW_CALIBRATION_H

#include <stdint.h>

#include <string>
#include <vector>

namespace view {

struct NeedleRange {
  int index;          // the element's place in drawing order, 1-based, as the host counts
  uint32_t variable;  // the element's (first) variable id
  bool calibrated;    // a needle with a calibration table of at least two values
  double low, high;   // lowest and highest value of its calibration table
};

// Walks the file's gauge records as the loader would place them (the
// preferred base, before relocation). Every read is bounded and checked;
// a file it cannot follow gives an empty list.
std::vector<NeedleRange> element_variables(const std::string& path);

}  // namespace view

#endif  // BENCH_VIEW_CALIBRATION_H
