// gaugebench_perf: what the gauges cost per frame and per call, measured in
// one run on this machine and printed as ratios to their budgets.
//
//   gaugebench_perf AIRSPEED.gau TIT.gau
//
// - One frame of the airspeed gauge (update, draw and the host's picture
//   of it): median time against a budget of 2 ms.
// - Each value callback against the bare work it must do, timed side by
//   side in alternating rounds, median cycles per call: the needle clamps
//   against a clamp alone (with the temperature conversion for the
//   temperature needle), the Mach readout against a bare sprintf("%3f")
//   plus the four-byte copy, the temperature readout against a bare
//   wsprintfA("%03u"). Budget: 1.2 times the bare work.
// The bare routines are built for the same processor as the modules and
// called the same way, through a pointer with the callback convention.
//
// Exit status 0 when every figure is within its budget, 1 otherwise,
// 2 when a module cannot be used.

#include <windows.h>
#include <x86intrin.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "render.h"
#include "x87_precision.h"

namespace {

constexpr double kFrameBudgetMs = 2.0;
constexpr double kCallbackBudget = 1.2;

typedef int(__cdecl* FormatRoutine)(char*, const char*, ...);
FormatRoutine msvcrt_sprintf;
FormatRoutine user32_wsprintfA;

// Inputs cycled through by every timed call: in range, at the ends,
// beyond them and not a number.
std::vector<double> g_speeds, g_mach, g_raw;
double g_bug;
char g_text[16];

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// --- The bare work, as the callbacks must do it ------------------------------

__attribute__((noinline)) double GAUGE_CALL BareClamp(HostVariable* v) {
  double x = v->value;
  if (x > 700.0) return 700.0;
  if (!(x >= 60.0)) return 60.0;
  return x;
}

__attribute__((noinline)) double GAUGE_CALL BareClampInPlace(HostVariable*) {
  if (g_bug > 700.0) g_bug = 700.0;
  else if (!(g_bug >= 60.0)) g_bug = 60.0;
  return g_bug;
}

__attribute__((noinline)) uint32_t GAUGE_CALL BareStepUp(uint32_t, uint32_t) {
  g_bug += 5.0;
  return 0;
}

// The conversion must give the double-precision result whatever the x87
// precision control, so its bare form includes the check of the control
// word (and the switch, where one is needed).
__attribute__((noinline)) double GAUGE_CALL BareConvertAndClamp(HostVariable* v) {
  double raw = v->value;
  DoublePrecisionScope precision(raw);
  double t = raw * 0.055 - 3.2;
  precision.restore(t);
  if (t > 1000.0) return 1000.0;
  if (!(t >= 400.0)) return 400.0;
  return t;
}

__attribute__((noinline)) double GAUGE_CALL BareSprintf(double v) {
  double m = v / 20480.0;
  if (m > 3.2) m = 3.2;
  else if (!(m >= 0.0)) m = 0.0;
  char rendering[64];
  msvcrt_sprintf(rendering, "%3f", m);
  memcpy(g_text, rendering, 4);
  g_text[4] = 0;
  return m;
}

// The readout converts as the needle does, so its bare form checks the
// control word for the conversion too.
__attribute__((noinline)) double GAUGE_CALL BareWsprintf(double v) {
  DoublePrecisionScope precision(v);
  double t = v * 0.055 - 3.2;
  precision.restore(t);
  if (t > 1000.0) t = 1000.0;
  unsigned n = t >= 0 && t < 1000.0 ? unsigned(t) : 0;
  user32_wsprintfA(g_text, "%03u", n);
  return t;
}

// --- Timing ------------------------------------------------------------------

// Cycles per call of `call(i)` over a batch of n calls. A template, so the
// loop around the call adds as little as it can.
template <typename F>
double cycles_per_call(const F& call, int n) {
  unsigned long long start = __rdtsc();
  for (int i = 0; i < n; ++i) call(i);
  return double(__rdtsc() - start) / n;
}

struct SideBySide {
  double callback, bare;  // median cycles per call
};

// Alternating rounds, each timing both in turn (the order swapped every
// round), so both see the same machine.
template <typename A, typename B>
SideBySide side_by_side(const A& callback, const B& bare, int batch) {
  std::vector<double> a, b;
  for (int round = 0; round < 10; ++round) cycles_per_call(callback, batch), cycles_per_call(bare, batch);  // warm up
  for (int round = 0; round < 201; ++round) {
    if (round % 2) {
      a.push_back(cycles_per_call(callback, batch));
      b.push_back(cycles_per_call(bare, batch));
    } else {
      b.push_back(cycles_per_call(bare, batch));
      a.push_back(cycles_per_call(callback, batch));
    }
  }
  return {median(a), median(b)};
}

bool g_all_within = true;

void report(const char* what, double measured, double budget, const char* unit) {
  double ratio = measured / budget;
  bool ok = ratio <= 1.0;
  g_all_within = g_all_within && ok;
  printf("  %-72s %8.3f %-7s budget %6.2f  ratio %.2f  %s\n", what, measured, unit, budget, ratio,
         ok ? "within" : "OVER BUDGET");
}

void report_callback(const char* what, const SideBySide& s) {
  char line[160];
  snprintf(line, sizeof line, "%s (%.0f vs %.0f cycles)", what, s.callback, s.bare);
  report(line, s.callback / s.bare, kCallbackBudget, "x bare");
}

bool load(host::Host& host, const char* path) {
  std::string error;
  if (host.load(path, &error)) return true;
  fprintf(stderr, "gaugebench_perf: %s\n", error.c_str());
  return false;
}

template <typename T>
T* find(host::Host& host, uint32_t kind, const std::function<bool(T*)>& which = [](T*) { return true; }) {
  for (const host::ElementState& s : host.elements())
    if (s.element->kind == kind && which(reinterpret_cast<T*>(s.element))) return reinterpret_cast<T*>(s.element);
  return nullptr;
}

// Inputs of the variable a callback reads, cycled through as the host would store them.
void cycle(HostVariable* v, const std::vector<double>& values, int i) { v->value = values[size_t(i) % values.size()]; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gaugebench_perf AIRSPEED.gau TIT.gau\n");
    return 2;
  }
  msvcrt_sprintf = reinterpret_cast<FormatRoutine>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("msvcrt.dll"), "sprintf")));
  user32_wsprintfA = reinterpret_cast<FormatRoutine>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("user32.dll"), "wsprintfA")));
  if (!msvcrt_sprintf || !user32_wsprintfA) {
    fprintf(stderr, "gaugebench_perf: sprintf or wsprintfA not found\n");
    return 2;
  }
  // The simulator's own C runtime starts the x87 at double precision,
  // while this program's starts it at extended precision. Measure under
  // the simulator's setting, where a callback needs no precision switch.
  {
    const uint16_t simulator_control_word = 0x027F;
    __asm__ volatile("fldcw %0" : : "m"(simulator_control_word));
  }
  SetThreadAffinityMask(GetCurrentThread(), 1);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  for (int k = 0; k < 64; ++k) {
    g_speeds.push_back(k % 16 == 0 ? NAN : 20.0 + k * 12.5);        // 20 to 807.5 knots
    g_mach.push_back(k % 16 == 0 ? NAN : (k - 4) * 0.06 * 20480);  // Mach -0.24 to 3.54
    g_raw.push_back(k % 16 == 0 ? NAN : 4000.0 + k * 300.0);       // 216.8 to 1256 degrees
  }

  host::Host airspeed;
  if (!load(airspeed, argv[1])) return 2;
  airspeed.install(0);
  airspeed.initialize();
  auto* main_needle = find<NeedleElement>(airspeed, kElementNeedle, [](NeedleElement* n) { return n->variable.id == 61; });
  auto* bug_needle = find<NeedleElement>(airspeed, kElementNeedle, [](NeedleElement* n) { return n->variable.id == 0; });
  auto* mach = find<StringElement>(airspeed, kElementString);
  if (!main_needle || !bug_needle || !mach || !mach->text_buffer) {
    fprintf(stderr, "gaugebench_perf: %s is not the airspeed gauge\n", argv[1]);
    return 2;
  }

  // --- Frames ---
  printf("one frame of the airspeed gauge: update, draw and the host's picture (median of 500)\n");
  host::Renderer renderer;
  host::Picture picture;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> frame_ms;
  for (int f = 0; f < 550; ++f) {
    airspeed.set_variable(61, 60.0 + (f * 37) % 640);
    airspeed.set_variable(116, 60.0 + (f * 53) % 640);
    airspeed.set_variable(64, (f % 80) * 0.04 * 20480);
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    airspeed.update();
    airspeed.draw();
    renderer.render(airspeed, &picture);
    QueryPerformanceCounter(&t1);
    if (f >= 50) frame_ms.push_back(1000.0 * double(t1.QuadPart - t0.QuadPart) / double(frequency.QuadPart));
  }
  report("frame of Military Airspeed Gauge", median(frame_ms), kFrameBudgetMs, "ms");

  // --- Callbacks ---
  printf("value callbacks against their bare work, side by side (median cycles per call)\n");
  {
    HostVariable v = main_needle->variable, w = v;
    NeedleValueCallback cb = main_needle->value_callback;
    volatile NeedleValueCallback bare = BareClamp;
    report_callback("ClampDialSpeed vs the clamp alone",
                    side_by_side([&](int i) { cycle(&v, g_speeds, i), cb(&v); },
                                 [&](int i) { cycle(&w, g_speeds, i), bare(&w); }, 2000));
  }
  {
    // The bug value lives in the module: the knob callbacks step it, as a
    // click would, and the clamp brings it back.
    HostVariable v = bug_needle->variable;
    NeedleValueCallback cb = bug_needle->value_callback;
    volatile NeedleValueCallback bare = BareClampInPlace;
    volatile MouseCallback bare_up = BareStepUp;
    const MouseRegion* list = airspeed.mouse().list();
    volatile MouseCallback up = BareStepUp;
    for (const MouseRegion* m = list; m && m->region_type != kMouseEndOfList; ++m)
      if (m->callback && m->cursor == 1) up = m->callback;
    report_callback("ClampSpeedBug vs the clamp alone",
                    side_by_side([&](int i) { if (i % 64 == 0) up(0, 0); cb(&v); },
                                 [&](int i) { if (i % 64 == 0) bare_up(0, 0); bare(&v); }, 2000));
  }
  {
    StringValueCallback cb = mach->value_callback;
    volatile StringValueCallback bare = BareSprintf;
    report_callback("MachReadout vs a bare sprintf(\"%3f\") and the copy",
                    side_by_side([&](int i) { cb(g_mach[size_t(i) % 64]); }, [&](int i) { bare(g_mach[size_t(i) % 64]); },
                                 50));
  }

  host::Host tit;
  if (!load(tit, argv[2])) return 2;
  tit.install(0);
  auto* tit_needle = find<NeedleElement>(tit, kElementNeedle);
  auto* tit_readout = find<StringElement>(tit, kElementString);
  if (!tit_needle || !tit_readout || !tit_readout->text_buffer) {
    fprintf(stderr, "gaugebench_perf: %s is not the temperature gauge\n", argv[2]);
    return 2;
  }
  {
    HostVariable v = tit_needle->variable, w = v;
    NeedleValueCallback cb = tit_needle->value_callback;
    volatile NeedleValueCallback bare = BareConvertAndClamp;
    report_callback("ClampDialTemperature vs the conversion and clamp alone",
                    side_by_side([&](int i) { cycle(&v, g_raw, i), cb(&v); },
                                 [&](int i) { cycle(&w, g_raw, i), bare(&w); }, 2000));
  }
  {
    StringValueCallback cb = tit_readout->value_callback;
    volatile StringValueCallback bare = BareWsprintf;
    report_callback("TemperatureReadout vs a bare wsprintfA(\"%03u\")",
                    side_by_side([&](int i) { cb(g_raw[size_t(i) % 64]); }, [&](int i) { bare(g_raw[size_t(i) % 64]); },
                                 50));
  }
  tit.kill();
  airspeed.kill();
  for (const std::string& v : airspeed.violations()) printf("host: %s\n", v.c_str());
  for (const std::string& v : tit.violations()) printf("host: %s\n", v.c_str());
  return g_all_within ? 0 : 1;
}
