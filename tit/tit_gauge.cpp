// The turbine inlet temperature gauge "Bremil.tit": a dial from 400 to
// 1000 degrees Celsius with one needle, and a three-digit readout beside
// the dial's centre. Both read simulator variable 249 and convert its raw
// value to degrees by t = raw * 0.055 - 3.2. The needle holds t to the
// dial; the readout caps it at 1000 only and shows whole degrees.
//
// A mouse-region list gives the whole gauge a help id; nothing on the
// gauge reacts to a click.

#include "gauge_module.h"
#include "quiet_compare.h"
#include "x87_precision.h"

// The user-interface library's formatter (cdecl, unlike the Win32 API's
// other routines). It formats integers only, so the x87 is not involved.
extern "C" __declspec(dllimport) int __cdecl wsprintfA(char* buffer, const char* format, ...);

namespace {

constexpr uint32_t kDialBitmap = 4096;
constexpr uint32_t kNeedleBitmap = 8192;
constexpr uint32_t kSizeMm = 57;
constexpr uint32_t kTemperatureVariable = 249;
constexpr uint32_t kHelpId = 42504;  // 0xA608

constexpr double kDialBottom = 400.0;
constexpr double kDialTop = 1000.0;

// Raw value to degrees Celsius: the product rounded to a double, then the
// difference rounded to a double.
constexpr double kScale = 0.055;
constexpr double kOffset = 3.2;

double GAUGE_CALL ClampDialTemperature(HostVariable* variable);
double GAUGE_CALL TemperatureReadout(double raw);

constinit char gauge_name[] = "Bremil.tit";

// The readout's texts. Every text goes through wsprintfA and none is longer
// than the readout's three characters.
constinit const char readout_format[] = "%03u";   // 0 to 999: three digits
constinit const char negative_format[] = "-%u";   // -1 to -99
constinit const char over_text[] = "OVR";         // 1000, the cap
constinit const char low_text[] = "LOW";          // -100 and below

// One empty failure list, shared by all three elements.
constinit FailureEntry no_failures[] = {
    {0, 0, 0},
};

// Background pixels of the dial's long marks, clockwise from 400 to 1000.
constinit CalibrationPoint needle_calibration[] = {
    {239, 144, 400.0, 0.0},  {210, 210, 500.0, 0.0}, {144, 234, 600.0, 0.0},
    {84, 200, 700.0, 0.0},   {72, 130, 800.0, 0.0},  {117, 76, 900.0, 0.0},
    {189, 74, 1000.0, 0.0},
};

// Pivot on the dial's centre; in the needle bitmap, column 20 of the middle
// row. The extra point is the bitmap's last column on that row.
constinit NeedleElement needle = {
    {kElementNeedle, kNeedleBitmap, 151, 151, 0, 0, 20, 12, &GaugeDefinition, nullptr, nullptr,
     no_failures, 3, 0, 0},
    {kTemperatureVariable, nullptr, 0, 0.0, 0.0},
    ClampDialTemperature,
    {},
    111,
    12,
    needle_calibration,
    sizeof needle_calibration / sizeof needle_calibration[0],
    6,
    {},
};

// Grey digits in a 105 by 70 box right of the dial's centre.
constinit StringElement readout = {
    {kElementString, kNoBitmap, 170, 130, 0, 0, 0, 0, &GaugeDefinition, nullptr, nullptr, no_failures,
     6, 0, 0},
    {
        {kTemperatureVariable, nullptr, 0, 0.0, 0.0},
        {0, nullptr, 0, 0.0, 0.0},
        {0, nullptr, 0, 0.0, 0.0},
    },
    {},
    TemperatureReadout,
    nullptr,
    0,
    105,
    70,
    {},
    0x808080,
    0x000000,
    0x5C5C5C,
    {},
    "Courier New",
    400,
    1,
    kReadoutTextFormat,
    3,
    {},
};

constinit ElementHeader* const background_next[] = {&needle.header, &readout.header, nullptr};

constinit StaticImageElement background = {
    {kElementStaticImage, kDialBitmap, 9, 0, 0, 0, 0, 0, &GaugeDefinition, nullptr, background_next,
     no_failures, 1, 0, 0},
    nullptr,
    {},
};

// Converts a raw value of variable 249 to degrees, at double precision
// whatever precision the simulator has set.
inline double Temperature(double raw) {
  DoublePrecisionScope precision(raw);
  double t = raw * kScale - kOffset;
  precision.restore(t);
  return t;
}

// The needle: t held to the dial. Above the top gives the top; below the
// bottom, or not a number (which compares unordered), gives the bottom.
// The variable is only read.
double GAUGE_CALL ClampDialTemperature(HostVariable* variable) {
  double t = Temperature(variable->value);
  if (Above(t, kDialTop)) return kDialTop;
  if (!AtLeast(t, kDialBottom)) return kDialBottom;
  return t;
}

// t truncated toward zero, for a t strictly between -1024 and 1024 or not a
// number (which gives 0). Taken from the double's bits: the compiler's own
// conversion switches the x87 rounding mode there and back, which costs
// more than the rest of the readout's arithmetic.
int TruncateDegrees(double t) {
  uint64_t bits;
  __builtin_memcpy(&bits, &t, sizeof bits);
  int exponent = int((bits >> 52) & 0x7FF) - 1023;
  if (exponent < 0 || exponent > 9) return 0;  // |t| below 1, or not a number
  uint32_t magnitude = uint32_t(((bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52)) >> (52 - exponent));
  return bits >> 63 ? -int(magnitude) : int(magnitude);
}

// The readout: t capped at 1000, truncated toward zero to whole degrees n.
// Returns the capped t (a t that is not a number is returned as it is).
//
// The readout has three characters, so two kinds of n have no digits of
// their own:
// - n = 1000, which every t of 1000 or more gives through the cap, shows
//   "OVR": the temperature is over the top of the scale, and a plausible
//   in-range number such as "999" or "000" would hide that.
// - n from -1 to -99 shows a minus and the magnitude ("-1" to "-99"); below
//   -99 a "-99" would claim a temperature that is not there, so every n of
//   -100 or less shows "LOW".
// Truncation comes first, so a t between -1 and 1 (-0.45, say) gives n = 0
// and "000"; a t that is not a number also gives "000".
double GAUGE_CALL TemperatureReadout(double raw) {
  double t = Temperature(raw);
  if (Above(t, kDialTop)) t = kDialTop;
  char* text = readout.text_buffer;
  if (AtLeast(t, kDialTop)) {
    wsprintfA(text, over_text);
  } else if (AtLeast(-100.0, t)) {
    wsprintfA(text, low_text);
  } else {
    // Here t lies strictly between -100 and 1000, or is not a number.
    int n = TruncateDegrees(t);
    if (n < 0) {
      wsprintfA(text, negative_format, static_cast<unsigned>(-n));
    } else {
      wsprintfA(text, readout_format, static_cast<unsigned>(n));
    }
  }
  return t;
}

}  // namespace

constinit ElementHeader* GaugeRootVariable = &background.header;

// The whole gauge, one group with the help id and no clickable child. The
// group's box is zero; the install hands over the gauge's size with it.
constinit MouseRegion GaugeMouseRegions[] = {
    {kMouseParent, 0, 0, 0, 0, kNoCursor, kHelpId, 0, 0, nullptr, 0},
    {kMouseEndParent, 0, 0, 0, 0, kNoCursor, 0, 0, 0, nullptr, 0},
    {kMouseEndOfList, 0, 0, 0, 0, kNoCursor, 0, 0, 0, nullptr, 0},
};

constinit GaugeHeader GaugeDefinition = {
    kGaugeHeaderVersion,
    gauge_name,
    &GaugeRootVariable,
    kMouseListRoutines,
    0,
    kSizeMm,
    {},
};
