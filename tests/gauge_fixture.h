// Shared test support: a host with one real module loaded, and control of
// the x87 precision the module's code runs under.

#ifndef TESTS_GAUGE_FIXTURE_H
#define TESTS_GAUGE_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host.h"

// Loads `path` into `host`, failing the test with the host's reason.
inline void LoadModule(host::Host& host, const char* path) {
  std::string error;
  ASSERT_TRUE(host.load(path, &error)) << error;
}

// A test with one module loaded; it fails if the host saw any violation.
class GaugeTest : public ::testing::Test {
 protected:
  void Load(const char* path) { ASSERT_NO_FATAL_FAILURE(LoadModule(host_, path)); }
  void TearDown() override {
    for (const auto& v : host_.violations()) ADD_FAILURE() << "host violation: " << v;
  }
  uint32_t Word(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
  host::Host host_;
};

// x87 precision-control settings the simulator's process may have chosen.
enum class Precision : uint16_t { kSingle = 0x0000, kDouble = 0x0200, kExtended = 0x0300 };

inline uint16_t ControlWord() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

inline void SetControlWord(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Runs `call` under exactly the control word `cw` and checks the module
// left it so.
template <typename F>
void UnderControlWord(uint16_t cw, F call) {
  uint16_t saved = ControlWord();
  SetControlWord(cw);
  call();
  uint16_t after = ControlWord();
  SetControlWord(saved);
  EXPECT_EQ(after, cw) << "the module left the x87 control word changed";
}

// Runs `call` with the x87 precision control set to `precision` (rounding
// to nearest, exceptions masked) and checks the control word is as it was
// afterwards; restores the test's own control word.
template <typename F>
void UnderPrecision(Precision precision, F call) {
  UnderControlWord(uint16_t(0x007F | uint16_t(precision)), call);
}

inline const char* PrecisionName(Precision p) {
  return p == Precision::kSingle ? "single" : p == Precision::kDouble ? "double" : "extended";
}

constexpr Precision kAllPrecisions[] = {Precision::kSingle, Precision::kDouble, Precision::kExtended};

// Bits of a double, to tell -0.0 from 0.0 and compare NaNs exactly.
inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

// True when every byte of [p, p + n) is zero.
inline bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

#endif  // TESTS_GAUGE_FIXTURE_H
