// The two knobs, clicked through the host's hit testing: the right knob
// steps the speed bug that the yellow marker shows, the left knob sends
// two simulator events and changes nothing in the module.

#include "airspeed_fixture.h"

namespace airspeed {
namespace {

// SetUp installs the host but runs no frame, so the speed bug still holds 0 when a test begins. A
// click steps the stored bug at once; the clamp to 60..700 happens in the update inside Frame(),
// so between a click and the next frame the stored value may lie outside the dial.
class AirspeedKnobTest : public AirspeedTest {
 protected:
  void SetUp() override {
    // A fatal assertion leaves only the function it stands in, so without this wrapper a failed
    // base SetUp would still go on to install the host.
    ASSERT_NO_FATAL_FAILURE(AirspeedTest::SetUp());
    host_.install();
    ASSERT_TRUE(host_.mouse().registered());
  }

  // One frame; returns what the yellow marker shows.
  double Frame() {
    host_.update();
    return host_.state_of(&yellow_->header)->value;
  }

  void Click(int32_t x, int32_t y, int times = 1) {
    for (int i = 0; i < times; ++i) {
      host::MouseClick click = host_.mouse().click(host_, x, y);
      // This ends Click alone, not the calling test, which then goes on and fails on its own value
      // checks.
      ASSERT_TRUE(click.called) << "no callback under (" << x << ", " << y << ")";
      EXPECT_EQ(click.result, 0u);
    }
  }
  void Up(int times = 1) { Click(kBugUpColumn, kKnobRow, times); }
  void Down(int times = 1) { Click(kBugDownColumn, kKnobRow, times); }

  // The bug's place, found after the first frame has clamped it to 60.
  double* BugAfterFirstFrame() {
    // The frame must come first: it turns the initial 0 into the 60 that the search below looks
    // for. A fatal assertion cannot stand in a function that returns a value, so callers test the
    // pointer for null.
    EXPECT_EQ(Frame(), 60.0);
    return LocateSpeedBug(60.0);
  }
};

TEST_F(AirspeedKnobTest, RightHalfRaisesPastTheTopUntilTheNextClamp) {
  double* bug = BugAfterFirstFrame();
  ASSERT_NE(bug, nullptr);
  // 60 + 128 * 5 = 700, the top of the dial reached exactly, with nothing yet for the clamp to
  // cut.
  Up(128);
  ASSERT_EQ(Frame(), 700.0);
  Up();
  EXPECT_EQ(*bug, 705.0);
  EXPECT_EQ(Frame(), 700.0);
  EXPECT_EQ(*bug, 700.0);
  // No frame runs between these clicks, so they add up past the top: 700 + 3 * 5 = 715.
  Up(3);
  EXPECT_EQ(*bug, 715.0);
  EXPECT_EQ(Frame(), 700.0);
  EXPECT_EQ(*bug, 700.0);
}

TEST_F(AirspeedKnobTest, LeftHalfLowersPastTheBottomUntilTheNextClamp) {
  double* bug = BugAfterFirstFrame();
  ASSERT_NE(bug, nullptr);
  Down();
  EXPECT_EQ(*bug, 55.0);
  EXPECT_EQ(Frame(), 60.0);
  EXPECT_EQ(*bug, 60.0);
}

TEST_F(AirspeedKnobTest, TwentyClicksUpFromOneHundred) {
  double* bug = BugAfterFirstFrame();
  ASSERT_NE(bug, nullptr);
  Up(8);
  ASSERT_EQ(Frame(), 100.0);
  Up(20);
  EXPECT_EQ(*bug, 200.0);
  EXPECT_EQ(Frame(), 200.0);
  EXPECT_EQ(*bug, 200.0);
}

TEST_F(AirspeedKnobTest, ClicksBeforeTheFirstClampStartFromZero) {
  // With no frame run yet the bug is still 0, so one click up gives 5 and two down give -5 before
  // the first clamp lifts it to 60.
  double* bug = LocateSpeedBug(0.0);
  ASSERT_NE(bug, nullptr);
  Up();
  EXPECT_EQ(*bug, 5.0);
  Down(2);
  EXPECT_EQ(*bug, -5.0);
  EXPECT_EQ(Frame(), 60.0);
  EXPECT_EQ(*bug, 60.0);
}

TEST_F(AirspeedKnobTest, KnobCallbacksIgnoreTheirArguments) {
  double* bug = BugAfterFirstFrame();
  ASSERT_NE(bug, nullptr);
  const uint32_t args[][2] = {{0, 0}, {1, 2}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 7}};
  for (const auto& a : args) {
    double before = *bug;
    // The callbacks are called directly, so the arguments are the test's own. Up then down brings
    // the bug back to its starting value, and each row begins from 60.
    EXPECT_EQ(bug_up_(a[0], a[1]), 0u);
    EXPECT_EQ(*bug, before + 5.0);
    EXPECT_EQ(bug_down_(a[0], a[1]), 0u);
    EXPECT_EQ(*bug, before);
  }
}

TEST_F(AirspeedKnobTest, SpeedBugOutlivesKillAndInstall) {
  double* bug = BugAfterFirstFrame();
  ASSERT_NE(bug, nullptr);
  Up(30);
  ASSERT_EQ(Frame(), 210.0);
  host_.kill();
  EXPECT_FALSE(host_.mouse().registered());
  host_.install();
  host_.initialize();
  // Read before the next frame, so the clamp cannot have touched it. A bug reset to 0 would show
  // here as 0 and below as 60.
  EXPECT_EQ(*bug, 210.0);
  EXPECT_EQ(Frame(), 210.0);
}

TEST_F(AirspeedKnobTest, LeftKnobSendsEventsAndChangesNoModuleByte) {
  // The first frame stores the clamped 60 in the module. Running it before the snapshot keeps that
  // write out of the comparison.
  Frame();
  std::vector<ModuleBytes> before = Snapshot();
  struct Case {
    int32_t x, y;
    uint32_t event;
  };
  const Case cases[] = {
      {kLeftKnobLeftHalf, kKnobRow, 65897}, {kLeftKnobRightHalf, kKnobRow, 65896},
      {8, 143, 65897},  {23, 174, 65897},
      {24, 143, 65896}, {39, 174, 65896},
  };
  std::vector<uint32_t> sent;
  for (const Case& c : cases) {
    host::MouseClick click = host_.mouse().click(host_, c.x, c.y);
    // These entries carry an event id and a null callback, so the click must report the event and
    // call nothing.
    EXPECT_FALSE(click.called) << "(" << c.x << ", " << c.y << ")";
    EXPECT_EQ(click.event_id, c.event) << "(" << c.x << ", " << c.y << ")";
    sent.push_back(c.event);
  }
  // Comparing the whole list also catches an event sent twice or out of order.
  EXPECT_EQ(host_.mouse().events(), sent);
  EXPECT_TRUE(ChangedBytes(before, Snapshot()).empty()) << "a left-knob click changed the module's data";
}

TEST_F(AirspeedKnobTest, HelpAndCursorsUnderTheKnobs) {
  // Which list entry a point reaches: 0 none, else the entry's number.
  struct Case {
    int32_t x, y;
    uint32_t help;
    int32_t cursor;
    int entry;
  };
  const Case cases[] = {
      // Right knob: left half columns 142..157, right half 158..173, rows 143..174.
      {142, 143, 42048, 2, 7}, {157, 174, 42048, 2, 7}, {150, 159, 42048, 2, 7},
      {158, 143, 42048, 1, 8}, {173, 174, 42048, 1, 8}, {165, 159, 42048, 1, 8},
      {141, 159, 41993, -1, 0}, {174, 159, 41993, -1, 0}, {150, 142, 41993, -1, 0}, {165, 175, 41993, -1, 0},
      // Left knob: left half columns 8..23, right half 24..39.
      {8, 143, 42048, 2, 3}, {23, 174, 42048, 2, 3},
      {24, 143, 42048, 1, 4}, {39, 174, 42048, 1, 4},
      {7, 159, 41993, -1, 0}, {40, 159, 41993, -1, 0}, {16, 142, 41993, -1, 0}, {31, 175, 41993, -1, 0},
      // Elsewhere on the gauge only the gauge's own help.
      {0, 0, 41993, -1, 0}, {90, 89, 41993, -1, 0}, {180, 180, 41993, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
    host::MouseHit hit = host_.mouse().hit_test(c.x, c.y);
    // The knob halves have help id 0 in the list, so 42048 comes from the parent region around
    // them.
    EXPECT_EQ(hit.help_id, c.help);
    EXPECT_EQ(hit.cursor, c.cursor);
    // Entry numbers count from 1, so entry 7 is list_[6].
    EXPECT_EQ(hit.child, c.entry ? &list_[c.entry - 1] : nullptr);
  }
}

}  // namespace
}  // namespace airspeed
