// The Mach readout's callback: variable 64 over 20480, clamped to 0..3.2,
// shown as the first four characters of the C runtime's "%3f" rendering,
// with the same text and value whatever the x87 precision control and
// whatever decimal separator the process locale uses.

#include <locale.h>
#include <math.h>

#include <limits>
#include <string>

#include "airspeed_fixture.h"

namespace airspeed {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kGuard = 16;
constexpr char kGuardFill = char(0xA5);

struct Reading {
  double value;
  const char* text;
  double mach;
};

// Values of variable 64 and what the readout makes of them.
const Reading kReadings[] = {
    {0.0, "0.00", 0.0},
    {0.8 * 20480.0, "0.80", 0.8},
    {3.2 * 20480.0, "3.20", 3.2},
    {nextafter(3.2 * 20480.0, kInf), "3.20", 3.2},
    {4.0 * 20480.0, "3.20", 3.2},
    {1e300, "3.20", 3.2},
    {std::numeric_limits<double>::max(), "3.20", 3.2},
    {kInf, "3.20", 3.2},
    {-100.0, "0.00", 0.0},
    {-kInf, "0.00", 0.0},
    {kNaN, "0.00", 0.0},
    {-kNaN, "0.00", 0.0},
    {-0.0, "0.00", 0.0},
    {std::numeric_limits<double>::denorm_min(), "0.00", 0.0},
    {-std::numeric_limits<double>::denorm_min(), "0.00", 0.0},
    {20480.0, "1.00", 1.0},
    // Cut after the second decimal, not rounded to it.
    {16076.800000000001, "0.78", 0.785},
    {25282.559999999998, "1.23", 1.2345},
    // Rounded to six decimals before the cut: Mach 0.9999995 shows 1.00.
    {20479.98976, "1.00", 0.9999995},
    // Quotients within a single-precision step below half a millionth
    // under a hundredth: rounded to single precision they would show the
    // hundredth.
    {2047.98973952, "0.09", 0.099999499},
    {1433.58971904, "0.06", 0.06999949800000001},
};

class AirspeedReadoutTest : public AirspeedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AirspeedTest::SetUp());
    // The buffer the simulator hands the readout: room for the character
    // count and the terminating zero, then guard bytes.
    readout_->text_buffer = buffer_;
  }
  void TearDown() override {
    readout_->text_buffer = nullptr;
    AirspeedTest::TearDown();
  }

  // Calls the readout with `value` under `precision`; checks that exactly
  // the five bytes of the text were written.
  void Read(double value, Precision precision, std::string* text, double* mach) {
    memset(buffer_, kGuardFill, sizeof buffer_);
    UnderPrecision(precision, [&] { *mach = mach_readout_(value); });
    for (size_t i = 5; i < sizeof buffer_; ++i) {
      EXPECT_EQ(buffer_[i], kGuardFill) << "byte " << i << " of the text buffer was written";
    }
    for (size_t i = 0; i < 4; ++i) EXPECT_NE(buffer_[i], kGuardFill) << "byte " << i << " was not written";
    EXPECT_EQ(buffer_[4], '\0') << "no terminating zero after four characters";
    *text = std::string(buffer_, strnlen(buffer_, 5));
  }

  void ExpectReadings() {
    for (const Reading& r : kReadings) {
      for (Precision p : kAllPrecisions) {
        SCOPED_TRACE(::testing::Message() << "value " << r.value << " under " << PrecisionName(p) << " precision");
        std::string text;
        double mach = -1.0;
        Read(r.value, p, &text, &mach);
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(Bits(mach), Bits(r.mach)) << "returned " << mach;
        EXPECT_TRUE(mach >= 0.0 && mach <= 3.2) << "returned " << mach;
      }
    }
  }

  char buffer_[5 + kGuard];
};

TEST_F(AirspeedReadoutTest, FourCharactersOfTheRenderingUnderEveryPrecision) { ExpectReadings(); }

// msvcrt's own routines, the ones the module's sprintf import binds to.
class Msvcrt {
 public:
  Msvcrt() {
    HMODULE crt = LoadLibraryA("msvcrt.dll");
    setlocale_ = reinterpret_cast<SetLocale>(GetProcAddress(crt, "setlocale"));
    sprintf_ = reinterpret_cast<Sprintf>(GetProcAddress(crt, "sprintf"));
  }
  bool ok() const { return setlocale_ && sprintf_; }
  const char* setlocale(const char* name) { return setlocale_(LC_ALL, name); }
  std::string render(double value) {
    char text[64];
    sprintf_(text, "%3f", value);
    return text;
  }

 private:
  typedef char*(__cdecl* SetLocale)(int, const char*);
  typedef int(__cdecl* Sprintf)(char*, const char*, ...);
  SetLocale setlocale_ = nullptr;
  Sprintf sprintf_ = nullptr;
};

TEST_F(AirspeedReadoutTest, FullStopUnderACommaLocale) {
  Msvcrt crt;
  ASSERT_TRUE(crt.ok());
  ASSERT_NE(crt.setlocale("German_Germany.1252"), nullptr) << "the C runtime has no German locale";
  struct Restore {
    Msvcrt& crt;
    ~Restore() { crt.setlocale("C"); }
  } restore{crt};
  ASSERT_EQ(crt.render(0.5), "0,500000") << "the locale does not give a decimal comma";
  ExpectReadings();
}

}  // namespace
}  // namespace airspeed
