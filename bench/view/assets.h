// The page's files (HTML, CSS, script), built into the program as
// RCDATA resources by assets.rc.

#ifndef BENCH_VIEW_ASSETS_H
#define BENCH_VIEW_ASSETS_H

#include <string>

namespace view {

// The file's bytes; empty when the program carries no such resource.
std::string asset(const char* name);

}  // namespace view

#endif  // BENCH_VIEW_ASSETS_H
