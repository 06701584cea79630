// Whole frames of the airspeed gauge through the host: install, variables,
// update, draw; and bad input that must never move a needle off the dial,
// overflow the readout or change any of the module's bytes but the bug.

#include <math.h>

#include <limits>

#include "airspeed_fixture.h"

namespace airspeed {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kAngleSlack = 1e-3;  // degrees

TEST_F(AirspeedTest, OneFrameThroughTheHost) {
  host_.install();
  ASSERT_TRUE(host_.installed());
  ASSERT_EQ(host_.elements().size(), 5u);
  const ElementHeader* order[5] = {&background_->header, &readout_->header, &main_->header, &yellow_->header,
                                   &orange_->header};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(host_.elements()[i].element, order[i]) << "element " << i;
    EXPECT_EQ(host_.elements()[i].depth, i) << "element " << i;
  }
  int32_t x, y;
  host_.gauge_position(*host_.state_of(&readout_->header), &x, &y);
  EXPECT_EQ(x, 66);
  EXPECT_EQ(y, 52);
  for (NeedleElement* needle : {main_, yellow_, orange_}) {
    host_.gauge_position(*host_.state_of(&needle->header), &x, &y);
    EXPECT_EQ(x, kPivotX);
    EXPECT_EQ(y, kPivotY);
  }
  EXPECT_EQ(host_.state_of(&background_->header)->bitmap.width, 181);
  EXPECT_EQ(host_.state_of(&background_->header)->bitmap.height, 181);

  host_.set_variable(61, 250.0);
  host_.set_variable(116, 412.5);
  host_.set_variable(64, 16076.800000000001);  // Mach 0.785
  host_.clear_calls();
  host_.update();
  host_.draw();
  ASSERT_EQ(host_.calls().size(), 2u);
  EXPECT_EQ(host_.calls()[0], (host::ServiceCall{27, {Word(background_)}}));
  EXPECT_EQ(host_.calls()[1], (host::ServiceCall{29, {Word(background_)}}));

  struct Shown {
    NeedleElement* needle;
    double value;
  };
  for (const Shown& s : {Shown{main_, 250.0}, Shown{yellow_, 60.0}, Shown{orange_, 412.5}}) {
    const host::ElementState& state = *host_.state_of(&s.needle->header);
    EXPECT_EQ(state.value, s.value);
    EXPECT_EQ(state.angle, host::Host::needle_angle(*s.needle, s.value));
    EXPECT_TRUE(state.drawn);
  }
  // 250 knots lies between the 200 and 300 marks, below and left of the pivot.
  const double angle = host_.state_of(&main_->header)->angle;
  EXPECT_GT(angle, host::Host::needle_angle(*main_, 200.0));
  EXPECT_LT(angle, host::Host::needle_angle(*main_, 300.0));
  EXPECT_EQ(host_.state_of(&readout_->header)->value, 0.785);
  EXPECT_STREQ(readout_->text_buffer, "0.78");
  EXPECT_EQ(main_->variable.value, 250.0);
  EXPECT_EQ(orange_->variable.value, 412.5);

  // The next frame moves everything; the variables keep what the host stored.
  host_.set_variable(61, 900.0);
  host_.set_variable(116, 30.0);
  host_.set_variable(64, 3.2 * 20480.0);
  host_.update();
  EXPECT_EQ(host_.state_of(&main_->header)->value, 700.0);
  EXPECT_EQ(host_.state_of(&orange_->header)->value, 60.0);
  EXPECT_STREQ(readout_->text_buffer, "3.20");
  EXPECT_EQ(main_->variable.value, 900.0);
  EXPECT_EQ(main_->variable.previous_value, 250.0);

  host_.kill();
  EXPECT_FALSE(host_.installed());
  EXPECT_FALSE(host_.mouse().registered());
}

// Frames with hostile variables and knob clicks anywhere on the gauge.
class AirspeedBadInputTest : public AirspeedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AirspeedTest::SetUp());
    host_.install();
    host_.update();
    bug_ = LocateSpeedBug(60.0);
    ASSERT_NE(bug_, nullptr);
    before_ = Snapshot();
    // What the host itself writes on each update: the variables' values.
    for (NeedleElement* needle : {main_, yellow_, orange_}) host_written_.push_back(RangeOf(&needle->variable.value, 16));
    for (HostVariable& v : readout_->variables) host_written_.push_back(RangeOf(&v.value, 16));
  }

  // The needles on the dial, the readout's text well formed, and no module
  // byte changed but the bug and the variables the host refreshes.
  void ExpectSound(const char* what) {
    SCOPED_TRACE(what);
    for (NeedleElement* needle : {main_, yellow_, orange_}) {
      const host::ElementState& state = *host_.state_of(&needle->header);
      // The host's own trigonometry runs under the precision of the frame,
      // so its angles may stray from the test's by a few millionths.
      const double bottom = host::Host::needle_angle(*needle, 60.0) - kAngleSlack;
      const double top = host::Host::needle_angle(*needle, 700.0) + kAngleSlack;
      EXPECT_TRUE(state.value >= 60.0 && state.value <= 700.0) << "needle shows " << state.value;
      EXPECT_TRUE(state.angle >= bottom && state.angle <= top)
          << "needle at " << state.angle << " degrees, the dial runs " << bottom << " to " << top;
    }
    const char* text = readout_->text_buffer;
    ASSERT_NE(text, nullptr);
    const bool shape = strnlen(text, 5) == 4 && text[0] >= '0' && text[0] <= '3' && text[1] == '.' &&
                       text[2] >= '0' && text[2] <= '9' && text[3] >= '0' && text[3] <= '9';
    EXPECT_TRUE(shape) << "readout text \"" << std::string(text, strnlen(text, 5)) << "\"";
    EXPECT_LE(strncmp(text, "3.20", 4), 0) << text;
    const double mach = host_.state_of(&readout_->header)->value;
    EXPECT_TRUE(mach >= 0.0 && mach <= 3.2) << "readout returned " << mach;

    for (uintptr_t a : ChangedBytes(before_, Snapshot())) {
      bool allowed = RangeOf(bug_, sizeof *bug_).holds(a);
      for (const Range& r : host_written_) allowed = allowed || r.holds(a);
      if (!allowed) {
        ADD_FAILURE() << "module byte at 0x" << std::hex << a << " changed";
        break;
      }
    }
  }

  double* bug_ = nullptr;
  std::vector<ModuleBytes> before_;
  std::vector<Range> host_written_;
};

TEST_F(AirspeedBadInputTest, HostileVariablesKeepTheNeedlesOnTheDial) {
  const double values[] = {
      kNaN, -kNaN, std::numeric_limits<double>::signaling_NaN(), kInf, -kInf,
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(), 0.0, -0.0, -1.0, 59.999999, 700.000001,
      3.2 * 20480.0, nextafter(3.2 * 20480.0, kInf), nextafter(3.2 * 20480.0, 0.0), 1e15, -1e15,
  };
  for (double value : values) {
    for (Precision p : kAllPrecisions) {
      host_.set_variable(61, value);
      host_.set_variable(116, value);
      host_.set_variable(64, value);
      UnderPrecision(p, [&] { host_.update(); });
      ExpectSound((::testing::Message() << "value " << value << " under " << PrecisionName(p)).GetString().c_str());
    }
  }
  // Different hostile values at once.
  host_.set_variable(61, kNaN);
  host_.set_variable(116, kInf);
  host_.set_variable(64, -kInf);
  host_.update();
  ExpectSound("NaN, infinity, minus infinity");
}

TEST_F(AirspeedBadInputTest, ClickSequencesKeepTheBugOnTheDial) {
  // A fixed pseudo-random walk of clicks anywhere on the gauge and just
  // beyond it, mostly on the knobs, with a frame now and then.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  host_.set_variable(61, 300.0);
  host_.set_variable(116, 500.0);
  host_.set_variable(64, 0.5 * 20480.0);
  for (int step = 0; step < 3000; ++step) {
    int32_t x, y;
    switch (next(4)) {
      case 0: x = int32_t(next(200)) - 10; y = int32_t(next(200)) - 10; break;  // anywhere
      case 1: x = kBugDownColumn; y = kKnobRow; break;
      case 2: x = kBugUpColumn; y = kKnobRow; break;
      default: x = 8 + int32_t(next(32)); y = 143 + int32_t(next(32)); break;  // left knob
    }
    // Long runs in one direction push the bug far past either end.
    const int times = next(8) == 0 ? 200 : 1;
    for (int i = 0; i < times; ++i) host_.mouse().click(host_, x, y);
    if (next(5) == 0) {
      UnderPrecision(kAllPrecisions[next(3)], [&] { host_.update(); });
      ExpectSound("after clicks");
      if (HasFailure()) return;
    }
  }
  host_.update();
  ExpectSound("the last frame");
}

}  // namespace
}  // namespace airspeed
