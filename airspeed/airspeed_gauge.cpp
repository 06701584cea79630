// The airspeed indicator "Military Airspeed Gauge": a dial from 60 to 700
// knots with a main needle (simulator variable 61), an orange rim marker
// (variable 116), a yellow rim marker showing the module's own speed bug,
// a four-character Mach readout (variable 64) and two knobs: the left one
// sends two simulator events, the right one steps the speed bug by 5 knots.
//
// The element tree is a chain: background, readout, main needle, yellow
// marker, orange marker, each the only child of the one before.

#include "gauge_module.h"
#include "quiet_compare.h"
#include "x87_precision.h"

// The records below name only the fields the module defines; every field
// left out of a designated initializer is zero, which is what the
// simulator's fields, reserved words and host areas must hold at load.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The C runtime's formatter, imported from msvcrt.dll. Declared here rather
// than through <cstdio>, which would route the call to MinGW's own
// implementation and its start-up code.
extern "C" __declspec(dllimport) int __cdecl sprintf(char* buffer, const char* format, ...);

namespace {

constexpr uint32_t kDialBitmap = 4096;
constexpr uint32_t kNeedleBitmap = 8192;
constexpr uint32_t kOrangeMarkerBitmap = 12888;
constexpr uint32_t kYellowMarkerBitmap = 16384;
constexpr uint32_t kSizeMm = 181;

constexpr uint32_t kAirspeedVariable = 61;
constexpr uint32_t kOrangeMarkerVariable = 116;
constexpr uint32_t kMachVariable = 64;

constexpr double kDialBottom = 60.0;
constexpr double kDialTop = 700.0;
constexpr double kSpeedBugStep = 5.0;

// Variable 64 is the Mach number times 20480; the readout shows 0 to 3.2.
constexpr double kMachScale = 20480.0;
constexpr double kMachTop = 3.2;

constexpr int32_t kPivotX = 90;
constexpr int32_t kPivotY = 89;

constexpr uint32_t kBackgroundFlags = 1;
constexpr uint32_t kReadoutFlags = 6;
constexpr uint32_t kNeedleFlags = 3;
constexpr uint32_t kStepLimit = 6;

constexpr uint32_t kGaugeHelp = 41993;
constexpr uint32_t kKnobHelp = 42048;
constexpr uint32_t kLeftKnobLeftEvent = 65897;
constexpr uint32_t kLeftKnobRightEvent = 65896;
constexpr int32_t kLowerCursor = 2;  // left half of each knob
constexpr int32_t kRaiseCursor = 1;  // right half of each knob

double GAUGE_CALL ClampDialSpeed(HostVariable* variable);
double GAUGE_CALL ClampSpeedBug(HostVariable* variable);
double GAUGE_CALL MachReadout(double value);
uint32_t GAUGE_CALL SpeedBugUp(uint32_t, uint32_t);
uint32_t GAUGE_CALL SpeedBugDown(uint32_t, uint32_t);

// The speed bug, in knots on the dial's scale: one value for the whole
// loaded module, seen by no record. The right knob steps it; the yellow
// marker's callback clamps it in place.
constinit double SpeedBugKnots = 0.0;

constinit char gauge_name[] = "Military Airspeed Gauge";

// Failure lists, each ended by an all-zero entry.
constinit FailureEntry background_failures[] = {
    {6, 0, 0},
    {0, 0, 0},
};
constinit FailureEntry readout_failures[] = {
    {1, 3, 0},
    {6, 1, 0},
    {3, 1, 0},
    {0, 0, 0},
};
constinit FailureEntry main_needle_failures[] = {
    {6, 1, 0},
    {3, 1, 0},
    {0, 0, 0},
};

// The dial's graduation points, seen from the pivot (90, 89), clockwise
// from 60 knots straight above it. Each needle gets a copy of its own,
// since the simulator writes the degrees into the table it is given.
constexpr uint32_t kDialPoints = 13;
struct DialTable {
  CalibrationPoint points[kDialPoints];
};
constexpr DialTable kDialTable = {{
    {91, 15, 60.0, 0.0},
    {128, 26, 80.0, 0.0},
    {155, 51, 100.0, 0.0},
    {163, 89, 120.0, 0.0},
    {153, 124, 140.0, 0.0},
    {129, 152, 160.0, 0.0},
    {108, 161, 180.0, 0.0},
    {85, 164, 200.0, 0.0},
    {36, 137, 300.0, 0.0},
    {22, 107, 400.0, 0.0},
    {21, 73, 500.0, 0.0},
    {36, 45, 600.0, 0.0},
    {61, 25, 700.0, 0.0},
}};
constinit DialTable main_needle_table = kDialTable;
constinit DialTable yellow_marker_table = kDialTable;
constinit DialTable orange_marker_table = kDialTable;

// The elements, last of the chain first so that each next list can name
// the element after it.

constinit NeedleElement orange_marker = {
    .header = {.kind = kElementNeedle, .bitmap_id = kOrangeMarkerBitmap,
               .position_x = kPivotX, .position_y = kPivotY, .offset_x = -69, .offset_y = 6,
               .gauge = &GaugeDefinition, .next_list = nullptr, .failure_list = nullptr,
               .image_flags = kNeedleFlags},
    .variable = {.id = kOrangeMarkerVariable},
    .value_callback = ClampDialSpeed,
    .extra_point_x = 30,
    .extra_point_y = 30,
    .calibration_table = orange_marker_table.points,
    .calibration_count = kDialPoints,
    .step_limit = kStepLimit,
};
constinit ElementHeader* const yellow_marker_next[] = {&orange_marker.header, nullptr};

constinit NeedleElement yellow_marker = {
    .header = {.kind = kElementNeedle, .bitmap_id = kYellowMarkerBitmap,
               .position_x = kPivotX, .position_y = kPivotY, .offset_x = -69, .offset_y = 6,
               .gauge = &GaugeDefinition, .next_list = yellow_marker_next, .failure_list = nullptr,
               .image_flags = kNeedleFlags},
    .variable = {.id = 0},
    .value_callback = ClampSpeedBug,
    .extra_point_x = 30,
    .extra_point_y = 30,
    .calibration_table = yellow_marker_table.points,
    .calibration_count = kDialPoints,
    .step_limit = kStepLimit,
};
constinit ElementHeader* const main_needle_next[] = {&yellow_marker.header, nullptr};

constinit NeedleElement main_needle = {
    .header = {.kind = kElementNeedle, .bitmap_id = kNeedleBitmap,
               .position_x = kPivotX, .position_y = kPivotY, .offset_x = 5, .offset_y = 5,
               .gauge = &GaugeDefinition, .next_list = main_needle_next,
               .failure_list = main_needle_failures, .image_flags = kNeedleFlags},
    .variable = {.id = kAirspeedVariable},
    .value_callback = ClampDialSpeed,
    .extra_point_x = 179,
    .extra_point_y = 5,
    .calibration_table = main_needle_table.points,
    .calibration_count = kDialPoints,
    .step_limit = kStepLimit,
};
constinit ElementHeader* const readout_next[] = {&main_needle.header, nullptr};

// The Mach readout: four red characters in Courier New, centred in the
// 48 by 19 box at (66, 52), the left part of the window above "MACH".
constinit StringElement mach_readout = {
    .header = {.kind = kElementString, .bitmap_id = kNoBitmap, .position_x = 66, .position_y = 52,
               .gauge = &GaugeDefinition, .next_list = readout_next,
               .failure_list = readout_failures, .image_flags = kReadoutFlags},
    .variables = {{.id = kMachVariable}, {.id = 0}, {.id = 0}},
    .value_callback = MachReadout,
    .text_buffer = nullptr,
    .box_width = 48,
    .box_height = 19,
    .text_colour = 0x0000FF,
    .box_colour = 0x000000,
    .third_colour = 0x5C5C5C,
    .font_face = "Courier New",
    .font_weight = 400,
    .font_charset = 1,
    .text_format = kReadoutTextFormat,
    .character_count = 4,
};
constinit ElementHeader* const background_next[] = {&mach_readout.header, nullptr};

constinit StaticImageElement background = {
    .header = {.kind = kElementStaticImage, .bitmap_id = kDialBitmap, .position_x = 0, .position_y = 0,
               .gauge = &GaugeDefinition, .next_list = background_next,
               .failure_list = background_failures, .image_flags = kBackgroundFlags},
    .image = nullptr,
};

// Needle callback of the main needle and the orange marker: the variable's
// speed, held to the dial. A NaN fails every comparison and so gives the
// bottom. The variable itself is left as the simulator stored it.
double GAUGE_CALL ClampDialSpeed(HostVariable* variable) {
  const double speed = variable->value;
  if (Above(speed, kDialTop)) return kDialTop;
  if (!AtLeast(speed, kDialBottom)) return kDialBottom;
  return speed;
}

// Needle callback of the yellow marker: clamps the speed bug to the dial
// in place, so the knob steps on from the end it stopped at, and shows it.
// The marker's own variable binds nothing and is not looked at.
double GAUGE_CALL ClampSpeedBug(HostVariable*) {
  if (Above(SpeedBugKnots, kDialTop)) {
    SpeedBugKnots = kDialTop;
  } else if (!AtLeast(SpeedBugKnots, kDialBottom)) {
    SpeedBugKnots = kDialBottom;
  }
  return SpeedBugKnots;
}

// Steps the speed bug by `step`, with no bound: ClampSpeedBug brings it
// back to the dial on its next call. The sum is formed at double precision
// whatever precision control the simulator has set.
void StepSpeedBug(double step) {
  DoublePrecisionScope scope(step);
  double bug = SpeedBugKnots + step;
  scope.restore(bug);
  SpeedBugKnots = bug;
}

// Mouse callbacks of the right knob: the right half raises the bug, the
// left half lowers it. Neither argument is used.
uint32_t GAUGE_CALL SpeedBugUp(uint32_t, uint32_t) {
  StepSpeedBug(kSpeedBugStep);
  return 0;
}

uint32_t GAUGE_CALL SpeedBugDown(uint32_t, uint32_t) {
  StepSpeedBug(-kSpeedBugStep);
  return 0;
}

// Readout callback: variable 64 as a Mach number from 0 to 3.2, shown as
// the first four characters of the C runtime's "%3f" rendering (so 0.785
// shows 0.78: the text is cut, not rounded, after the second decimal).
//
// The quotient and the runtime's digits are both x87 work, so both run at
// double precision and leave the simulator's control word as it was.
//
// Every value shown renders as eight characters "d.dddddd"; the runtime
// puts the process locale's decimal separator after the units digit, and
// the readout always shows a full stop there instead.
double GAUGE_CALL MachReadout(double value) {
  DoublePrecisionScope scope(value);
  double mach = value / kMachScale;
  if (Above(mach, kMachTop)) {
    mach = kMachTop;
  } else if (!Above(mach, 0.0)) {
    // Below zero or NaN; a negative zero, which would render with a minus
    // sign, shows as zero too.
    mach = 0.0;
  }
  char rendering[32];
  sprintf(rendering, "%3f", mach);
  scope.restore(mach);

  if (rendering[1] != '.') rendering[1] = '.';

  // As many characters as the readout holds, then the terminating zero;
  // nothing beyond the fifth byte of the simulator's buffer is written.
  char* text = mach_readout.text_buffer;
  text[0] = rendering[0];
  text[1] = rendering[1];
  text[2] = rendering[2];
  text[3] = rendering[3];
  text[4] = '\0';
  return mach;
}

}  // namespace

constinit ElementHeader* GaugeRootVariable = &background.header;

// The whole gauge, then the two 32 by 32 knobs on the rings at (24, 159)
// and (158, 159), each split into a left and a right half whose boxes
// count from the knob's own box.
constinit MouseRegion GaugeMouseRegions[] = {
    // type            x    y    w   h   cursor         help       flags             event                callback      data
    {kMouseParent,     0,   0,   0,  0,  kNoCursor,     kGaugeHelp, 0,               0,                   nullptr,      0},
    {kMouseParent,     8,   143, 32, 32, kNoCursor,     kKnobHelp, 0,                0,                   nullptr,      0},
    {kMouseChild,      0,   0,   16, 32, kLowerCursor,  0,         kMouseClickFlags, kLeftKnobLeftEvent,  nullptr,      0},
    {kMouseChild,      16,  0,   16, 32, kRaiseCursor,  0,         kMouseClickFlags, kLeftKnobRightEvent, nullptr,      0},
    {kMouseEndParent,  0,   0,   0,  0,  kNoCursor,     0,         0,                0,                   nullptr,      0},
    {kMouseParent,     142, 143, 32, 32, kNoCursor,     kKnobHelp, 0,                0,                   nullptr,      0},
    {kMouseChild,      0,   0,   16, 32, kLowerCursor,  0,         kMouseClickFlags, 0,                   SpeedBugDown, 0},
    {kMouseChild,      16,  0,   16, 32, kRaiseCursor,  0,         kMouseClickFlags, 0,                   SpeedBugUp,   0},
    {kMouseEndParent,  0,   0,   0,  0,  kNoCursor,     0,         0,                0,                   nullptr,      0},
    {kMouseEndParent,  0,   0,   0,  0,  kNoCursor,     0,         0,                0,                   nullptr,      0},
    {kMouseEndOfList,  0,   0,   0,  0,  kNoCursor,     0,         0,                0,                   nullptr,      0},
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
