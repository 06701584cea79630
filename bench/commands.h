// gaugebench's commands that run a module: show and sweep.

#ifndef BENCH_COMMANDS_H
#define BENCH_COMMANDS_H

#include <string>
#include <vector>

#include "json.h"
#include "options.h"
#include "render.h"
#include "session.h"

namespace bench {

int show(const Options& o);
int sweep(const Options& o);

// The end of show and sweep: what the host found wrong, where the picture
// went and how the module failed, if it did; closes the JSON object, ends
// the worker and gives the exit status.
int finish(const Options& o, Json& j, Session& session, const std::vector<std::string>& violations, bool wrote,
           const host::Picture& picture);

}  // namespace bench

#endif  // BENCH_COMMANDS_H
