// Benchmark of gaugebench check: the time check_file takes for a module,
// against what a check that hands the module to Windows costs: loading it
// through the host, installing and killing the gauge (to find its
// mouse-region list) and freeing it, and, as a floor, Windows loading and
// freeing it alone. Prints the times and the ratio to the first; exit
// status 1 when a ratio is over its budget of 0.5, 2 when a module fails.
//
//   check_perf.exe MODULE.gau...

#include <windows.h>

#include <stdio.h>

#include "check.h"
#include "host.h"

namespace {

double seconds_now() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

// Mean seconds per call of `work`, over at least 0.5 s and 50 calls.
template <typename Work>
double per_call(Work work) {
  work();  // warm the file cache and the loader
  int calls = 0;
  double start = seconds_now(), now = start;
  while (calls < 50 || now - start < 0.5) {
    if (!work()) return -1;
    ++calls;
    now = seconds_now();
  }
  return (now - start) / calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: check_perf MODULE.gau...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const char* path = argv[i];
    double load = per_call([&] {
      HMODULE m = LoadLibraryA(path);
      if (!m) return false;
      FreeLibrary(m);
      return true;
    });
    double host = per_call([&] {
      host::Host h;
      std::string error;
      if (!h.load(path, &error)) return false;
      h.install(0);
      h.kill();
      return true;
    });
    double check = per_call([&] { return bench::check_file(path).error.empty(); });
    if (load < 0 || host < 0 || check < 0) {
      fprintf(stderr, "check_perf: %s cannot be loaded or checked\n", path);
      status = 2;
      continue;
    }
    // Budget: check costs at most half of what loading and installing did.
    bool within = check / host <= 0.5;
    if (!within) status = 1;
    printf("%s\n  load, install, kill, free %8.1f us   load, free %8.1f us   check_file %8.1f us   ratio %.2f"
           "  budget 0.50  %s\n",
           path, host * 1e6, load * 1e6, check * 1e6, check / host, within ? "within" : "OVER BUDGET");
  }
  return status;
}
