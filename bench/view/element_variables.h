// The variable each element reads and, for a needle, the range of its
// calibration table, read from the module file itself (no code of the
// module runs): the view makes a control per variable, its slider
// spanning that range.

#ifndef BENCH_VIEW_ELEMENT_VARIABLES_H
#define BENCH_VIEW_ELEMENT_VARIABLES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace view {

struct ElementVariable {
  int index;          // the element's place in drawing order, 1-based, as the host counts
  uint32_t variable;  // the element's (first) variable id
  bool calibrated;    // a needle with a calibration table of at least two values
  double low, high;   // lowest and highest value of its calibration table
};

// Walks the gauge records of the file mapped as the loader would (at its
// preferred base), as check reads them. Every read is bounded and checked;
// a file it cannot follow gives an empty list.
std::vector<ElementVariable> element_variables(const std::string& path);

}  // namespace view

#endif  // BENCH_VIEW_ELEMENT_VARIABLES_H
