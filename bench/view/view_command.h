// gaugebench view MODULE [--port N] [--open]: the gauge live in a browser.

#ifndef BENCH_VIEW_VIEW_COMMAND_H
#define BENCH_VIEW_VIEW_COMMAND_H

#include <string>
#include <vector>

namespace view {

// args[0] is "view"; the rest are its arguments (UTF-8). Serves until Ctrl-C or the console closes; exit
// status 0 then, 2 when the module cannot be loaded, the command line is
// wrong or the port cannot be had.
int view_command(const std::vector<std::string>& args);

}  // namespace view

#endif  // BENCH_VIEW_VIEW_COMMAND_H
