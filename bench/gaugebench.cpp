// gaugebench: see, drive and check a gauge module without the simulator.
//
//   gaugebench show  MODULE [--set ID=VALUE]... [--frames N] [--click X,Y[*N]]... [--out FILE.png] [--scale K]
//                    [--timeout SECONDS] [--json]
//   gaugebench sweep MODULE --var ID=FROM:TO:STEP [--set ID=VALUE]... [--out FILE.png] [--scale K]
//                    [--timeout SECONDS] [--json]
//   gaugebench check MODULE [--json]
//
// Exit status: 0 done (check: no problems), 1 check found problems or the
// host saw the module break a rule while it ran, 2 not a gauge module (or
// one that cannot be run) or a bad command line, 3 the module failed while
// it ran (show and sweep).
//
// show and sweep never run the module in this process: a worker process
// (this program with --worker, sandboxed on Linux) runs it; see session.h.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "check_command.h"
#include "commands.h"
#include "options.h"
#include "text.h"
#include "view/view_command.h"
#include "worker.h"

namespace {

using bench::Options;

int check(const Options& o) { return bench::check_command(o.module, o.module_path, o.json); }

}  // namespace

int main() {
  // No error boxes: a broken module must not wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The arguments as Windows has them in full, so names in any script
  // survive; UTF-8 from here on.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc == 3 && wcscmp(argv[1], L"--worker") == 0) return bench::worker_main(argv[2]);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(bench::utf8(argv[i]));
  // Plain line ends, so the output reads the same piped on Linux as in a
  // Windows console.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (!args.empty() && args[0] == "view") return view::view_command(args);
  Options o = bench::parse(args);
  int status;
  if (o.command == "show") status = bench::show(o);
  else if (o.command == "sweep") status = bench::sweep(o);
  else status = check(o);
  fflush(stdout);
  return status;
}
