// The needles' value callbacks: the dial clamp of the main needle and the
// orange marker, and the speed-bug clamp of the yellow marker.

#include <math.h>

#include <limits>

#include "airspeed_fixture.h"

namespace airspeed {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSignallingNaN = std::numeric_limits<double>::signaling_NaN();

// Both needles that share this callback go through the same cases under each precision setting.
// The result must be the clamped value, and the variable must keep what it held.
TEST_F(AirspeedTest, ClampDialSpeedHoldsTheDialWithoutWritingTheVariable) {
  struct Case {
    double value, shown;
  };
  // The neighbours from nextafter pin both edges to one step of a double. The two just inside the
  // dial must come back unchanged, which a result rounded to single precision would fail, as it
  // would give 60 or 700. NaN of either sign falls to the bottom, 60.
  const Case cases[] = {
      {700.0, 700.0},
      {700.5, 700.0},
      {nextafter(700.0, kInf), 700.0},
      {kInf, 700.0},
      {std::numeric_limits<double>::max(), 700.0},
      {60.0, 60.0},
      {59.99, 60.0},
      {nextafter(60.0, 0.0), 60.0},
      {0.0, 60.0},
      {-0.0, 60.0},
      {-5.0, 60.0},
      {-kInf, 60.0},
      {kNaN, 60.0},
      {-kNaN, 60.0},
      {kSignallingNaN, 60.0},
      {355.25, 355.25},
      {nextafter(60.0, kInf), nextafter(60.0, kInf)},
      {nextafter(700.0, 0.0), nextafter(700.0, 0.0)},
  };
  for (NeedleElement* needle : {main_, orange_}) {
    for (const Case& c : cases) {
      for (Precision p : kAllPrecisions) {
        needle->variable.value = c.value;
        // A marker value that matches no case, so a write to this field shows up below.
        needle->variable.previous_value = 1.5;
        double shown = 0.0;
        UnderPrecision(p, [&] { shown = needle->value_callback(&needle->variable); });
        EXPECT_EQ(Bits(shown), Bits(c.shown)) << c.value << " under " << PrecisionName(p) << " precision gives "
                                              << shown;
        // Compared as bits because a NaN never equals itself and -0.0 equals 0.0.
        EXPECT_EQ(Bits(needle->variable.value), Bits(c.value)) << "the callback wrote its variable";
        EXPECT_EQ(needle->variable.previous_value, 1.5);
      }
    }
  }
}

TEST_F(AirspeedTest, ClampDialSpeedLeavesTheSimulatorsValue) {
  host_.install();
  host_.set_variable(61, 812.0);
  host_.update();
  EXPECT_EQ(host_.state_of(&main_->header)->value, 700.0);
  EXPECT_EQ(main_->variable.value, 812.0);
}

TEST_F(AirspeedTest, FirstClampOfTheSpeedBugStoresTheDialBottom) {
  EXPECT_EQ(ClampBug(), 60.0);
  double* bug = LocateSpeedBug(60.0);
  ASSERT_NE(bug, nullptr);
  EXPECT_EQ(*bug, 60.0);
}

TEST_F(AirspeedTest, ClampSpeedBugClampsInPlace) {
  ASSERT_EQ(ClampBug(), 60.0);
  double* bug = LocateSpeedBug(60.0);
  ASSERT_NE(bug, nullptr);
  struct Case {
    double stored, shown;
  };
  // All stored values are multiples of 5, so they lie on the knob's steps from 60. Those outside
  // the dial stand for clicks made with no clamp in between, such as 705 after one click up from
  // 700.
  const Case cases[] = {
      {705.0, 700.0}, {715.0, 700.0}, {700.0, 700.0}, {55.0, 60.0},   {-5.0, 60.0},
      {60.0, 60.0},   {420.0, 420.0}, {65.0, 65.0},   {695.0, 695.0}, {2000.0, 700.0},
  };
  for (const Case& c : cases) {
    for (Precision p : kAllPrecisions) {
      SCOPED_TRACE(::testing::Message() << c.stored << " under " << PrecisionName(p) << " precision");
      UnderPrecision(p, [&] { StepBugTo(bug, c.stored); });
      double shown = 0.0;
      UnderPrecision(p, [&] { shown = ClampBug(); });
      EXPECT_EQ(shown, c.shown);
      // Unlike the dial clamp, this one writes its result back, so 715 is stored as 700 and a
      // later step starts from there.
      EXPECT_EQ(*bug, c.shown);
    }
  }
}

TEST_F(AirspeedTest, YellowMarkersVariableHasNoInfluence) {
  ASSERT_EQ(ClampBug(), 60.0);
  double* bug = LocateSpeedBug(60.0);
  ASSERT_NE(bug, nullptr);
  StepBugTo(bug, 420.0);
  // A callback that read its variable would give itself away here: 55 would show as 60 and 1000 as
  // 700, instead of the stored 420.
  for (double stored : {0.0, 55.0, 420.0, 700.0, 1000.0, -kInf, kInf, kNaN}) {
    yellow_->variable.value = stored;
    yellow_->variable.previous_value = stored;
    EXPECT_EQ(ClampBug(), 420.0) << "variable value " << stored;
    EXPECT_EQ(*bug, 420.0);
    EXPECT_EQ(Bits(yellow_->variable.value), Bits(stored));
  }
}

}  // namespace
}  // namespace airspeed
