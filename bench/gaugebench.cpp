// gaugebench: see, drive and check a gauge module without the simulator.
//
//   gaugebench show  MODULE [--set ID=VALUE]... [--frames N] [--click X,Y[*N]]... [--out FILE.png] [--scale K]
//                    [--timeout SECONDS] [--json]
//   gaugebench sweep MODULE --var ID=FROM:TO:STEP [--set ID=VALUE]... [--out FILE.png] [--scale K]
//                    [--timeout SECONDS] [--json]
//   gaugebench check MODULE [--json]
//
// Exit status: 0 done (check: no problems), 1 check found problems or the
// host saw the module break a rule while it ran, 2 the module could not be
// loaded or the command line is wrong, 3 the module failed while it ran
// (show and sweep).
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

#include "check.h"
#include "commands.h"
#include "host.h"
#include "json.h"
#include "options.h"
#include "text.h"
#include "view/view_command.h"
#include "worker.h"

namespace {

using bench::kExitCannotRun;
using bench::kExitProblems;
using bench::Options;

// Loads the module; on failure prints one line and exits with status 2.
void load_or_exit(host::Host& host, const Options& o) {
  std::string reason;
  DWORD attributes = GetFileAttributesA(o.module_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = "no such file";
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = "is a folder, not a gauge module";
  } else {
    char magic[2] = {};
    FILE* f = fopen(o.module_path.c_str(), "rb");
    size_t n = f ? fread(magic, 1, 2, f) : 0;
    if (f) fclose(f);
    if (!f) {
      reason = "cannot be read";
    } else if (n < 2 || magic[0] != 'M' || magic[1] != 'Z') {
      reason = "is not a gauge module: not a Windows library (no MZ header)";
    } else if (!host.load(o.module_path, &reason)) {
      // The host names the path as Windows saw it; name it as given.
      if (reason.compare(0, o.module_path.size() + 2, o.module_path + ": ") == 0) reason.erase(0, o.module_path.size() + 2);
    } else {
      return;
    }
  }
  fprintf(stderr, "gaugebench: %s: %s\n", o.module.c_str(), reason.c_str());
  if (o.json) {
    bench::Json j;
    j.object().field("module", o.module).field("error", reason).end();
    printf("%s\n", j.text().c_str());
  }
  exit(kExitCannotRun);
}

int check(const Options& o) {
  host::Host host;
  load_or_exit(host, o);
  bench::CheckReport report = bench::check_module(host);
  if (o.json) {
    bench::Json j;
    j.object().field("module", o.module).field("gauge", host.gauge()->name).field("elements", report.elements);
    if (report.mouse_regions >= 0) j.field("mouse_regions", report.mouse_regions); else j.key("mouse_regions").null();
    j.field("clean", report.problems.empty()).key("problems").array();
    for (const bench::Problem& p : report.problems)
      j.object().field("record", p.record).field("field", p.field).field("message", p.message).field("line", p.line()).end();
    j.end().end();
    printf("%s\n", j.text().c_str());
  } else {
    for (const bench::Problem& p : report.problems) printf("%s\n", p.line().c_str());
    std::string list = report.mouse_regions >= 0 ? "a mouse-region list of " + std::to_string(report.mouse_regions) + " entries"
                                                 : "no mouse-region list";
    if (report.problems.empty())
      printf("%s: \"%s\", %d elements, %s: no problems found\n", o.module.c_str(), host.gauge()->name, report.elements,
             list.c_str());
    else
      printf("%s: %u problem%s found\n", o.module.c_str(), unsigned(report.problems.size()),
             report.problems.size() == 1 ? "" : "s");
  }
  return report.problems.empty() ? 0 : kExitProblems;
}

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
