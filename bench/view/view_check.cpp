#include "view_check.h"

namespace view {

Findings check_findings(const std::string&) {
  Findings f;
  f.summary = "check's findings are not available in this build";
  return f;
}

}  // namespace view
