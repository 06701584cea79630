// The turbine inlet temperature gauge, loaded as the real module and driven
// through the host or through its own callbacks under Wine.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <limits>
#include <string>
#include <vector>

#include "gauge_fixture.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

constexpr uint32_t kVariable = 249;

// A text buffer of the test's own: the readout's 3 characters and NUL,
// with guard bytes on both sides.
class GuardedText {
 public:
  static constexpr size_t kGuard = 32;
  static constexpr size_t kRoom = 4;
  static constexpr uint8_t kFill = 0x5A;

  GuardedText() { memset(bytes_, kFill, sizeof bytes_); }
  char* text() { return reinterpret_cast<char*>(bytes_ + kGuard); }

  // What the readout wrote: the text, or why it is not one.
  ::testing::AssertionResult Written(std::string* text) const {
    for (size_t i = 0; i < sizeof bytes_; ++i) {
      if ((i < kGuard || i >= kGuard + kRoom) && bytes_[i] != kFill)
        return ::testing::AssertionFailure() << "wrote outside its 4 bytes, at offset "
                                             << int(i) - int(kGuard);
    }
    const uint8_t* room = bytes_ + kGuard;
    const void* end = memchr(room, 0, kRoom);
    if (!end) return ::testing::AssertionFailure() << "left no terminating zero in its 4 bytes";
    text->assign(reinterpret_cast<const char*>(room), static_cast<const uint8_t*>(end) - room);
    return ::testing::AssertionSuccess();
  }

 private:
  uint8_t bytes_[kGuard + kRoom + kGuard];
};

class TitTest : public GaugeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Load(MODULE_TIT));
    background_ = reinterpret_cast<StaticImageElement*>(host_.root());
    ElementHeader* const* next = background_->header.next_list;
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next[0], nullptr);
    ASSERT_NE(next[1], nullptr);
    needle_ = reinterpret_cast<NeedleElement*>(next[0]);
    readout_ = reinterpret_cast<StringElement*>(next[1]);
  }

  // The needle's callback, given a variable of the test's own.
  double Needle(double raw) {
    HostVariable variable = {kVariable, nullptr, 0, raw, 0.0};
    return needle_->value_callback(&variable);
  }

  // The readout's callback, writing into a guarded buffer of the test's own.
  double Readout(double raw, std::string* text) {
    GuardedText buffer;
    char* saved = readout_->text_buffer;
    readout_->text_buffer = buffer.text();
    double result = readout_->value_callback(raw);
    readout_->text_buffer = saved;
    EXPECT_TRUE(buffer.Written(text)) << "raw " << raw;
    return result;
  }

  // The mouse-region list, as the install hands it to the host.
  const MouseRegion* MouseList() {
    for (const auto& call : host_.calls())
      if (call.slot == kServiceMouseInstall) return reinterpret_cast<const MouseRegion*>(uintptr_t(call.args[0]));
    return nullptr;
  }

  StaticImageElement* background_ = nullptr;
  NeedleElement* needle_ = nullptr;
  StringElement* readout_ = nullptr;
};

// The common part of the three elements: kind, bitmap, position, offset,
// flags, the shared failure list; everything of the simulator's zero.
void ExpectElementHeader(const ElementHeader& e, uint32_t kind, uint32_t bitmap, int32_t x, int32_t y,
                         int32_t offset_x, int32_t offset_y, uint32_t flags, const GaugeHeader* gauge,
                         const FailureEntry* failures) {
  EXPECT_EQ(e.kind, kind);
  EXPECT_EQ(e.bitmap_id, bitmap);
  EXPECT_EQ(e.position_x, x);
  EXPECT_EQ(e.position_y, y);
  EXPECT_EQ(e.previous_position_x, 0);
  EXPECT_EQ(e.previous_position_y, 0);
  EXPECT_EQ(e.offset_x, offset_x);
  EXPECT_EQ(e.offset_y, offset_y);
  EXPECT_EQ(e.gauge, gauge);
  EXPECT_EQ(e.previous_element, nullptr);
  EXPECT_EQ(e.failure_list, failures);
  EXPECT_EQ(e.image_flags, flags);
  EXPECT_EQ(e.special_flags, 0u);
  EXPECT_EQ(e.reserved, 0u);
}

TEST_F(TitTest, RecordsHoldTheirDefinitionsAtLoad) {
  const GaugeHeader* gauge = host_.gauge();
  const FailureEntry* failures = background_->header.failure_list;
  ASSERT_NE(failures, nullptr);
  EXPECT_TRUE(AllZero(failures, sizeof(FailureEntry)));  // only the end entry

  ExpectElementHeader(background_->header, kElementStaticImage, 4096, 9, 0, 0, 0, 1, gauge, failures);
  EXPECT_EQ(background_->header.next_list[0], &needle_->header);
  EXPECT_EQ(background_->header.next_list[1], &readout_->header);
  EXPECT_EQ(background_->header.next_list[2], nullptr);
  EXPECT_EQ(background_->image, nullptr);
  EXPECT_TRUE(AllZero(background_->host_area, sizeof background_->host_area));

  ExpectElementHeader(needle_->header, kElementNeedle, 8192, 151, 151, 20, 12, 3, gauge, failures);
  EXPECT_EQ(needle_->header.next_list, nullptr);
  EXPECT_EQ(needle_->variable.id, kVariable);
  EXPECT_TRUE(AllZero(&needle_->variable.pointer, sizeof(HostVariable) - 4));
  EXPECT_NE(needle_->value_callback, nullptr);
  EXPECT_TRUE(AllZero(needle_->reserved1, sizeof needle_->reserved1));
  EXPECT_EQ(needle_->extra_point_x, 111);
  EXPECT_EQ(needle_->extra_point_y, 12);
  EXPECT_EQ(needle_->calibration_count, 7u);
  EXPECT_EQ(needle_->step_limit, 6u);
  EXPECT_TRUE(AllZero(needle_->host_area, sizeof needle_->host_area));

  struct Point {
    int32_t x, y;
    double value;
  };
  const Point points[] = {{239, 144, 400.0}, {210, 210, 500.0}, {144, 234, 600.0}, {84, 200, 700.0},
                          {72, 130, 800.0},  {117, 76, 900.0},  {189, 74, 1000.0}};
  ASSERT_NE(needle_->calibration_table, nullptr);
  for (int k = 0; k < 7; ++k) {
    const CalibrationPoint& p = needle_->calibration_table[k];
    EXPECT_EQ(p.x, points[k].x) << "point " << k + 1;
    EXPECT_EQ(p.y, points[k].y) << "point " << k + 1;
    EXPECT_EQ(Bits(p.value), Bits(points[k].value)) << "point " << k + 1;
    EXPECT_EQ(Bits(p.degrees), 0u) << "point " << k + 1;
  }

  ExpectElementHeader(readout_->header, kElementString, 0xFFFFFFFF, 170, 130, 0, 0, 6, gauge, failures);
  EXPECT_EQ(readout_->header.next_list, nullptr);
  EXPECT_EQ(readout_->variables[0].id, kVariable);
  EXPECT_TRUE(AllZero(&readout_->variables[0].pointer, sizeof(HostVariable) - 4));
  EXPECT_TRUE(AllZero(&readout_->variables[1], 2 * sizeof(HostVariable)));
  EXPECT_TRUE(AllZero(readout_->reserved1, sizeof readout_->reserved1));
  EXPECT_NE(readout_->value_callback, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(readout_->value_callback), reinterpret_cast<void*>(needle_->value_callback));
  EXPECT_EQ(readout_->text_buffer, nullptr);
  EXPECT_EQ(readout_->reserved2, 0u);
  EXPECT_EQ(readout_->box_width, 105);
  EXPECT_EQ(readout_->box_height, 70);
  EXPECT_TRUE(AllZero(readout_->reserved3, sizeof readout_->reserved3));
  EXPECT_EQ(readout_->text_colour, 0x808080u);
  EXPECT_EQ(readout_->box_colour, 0u);
  EXPECT_EQ(readout_->third_colour, 0x5C5C5Cu);
  EXPECT_TRUE(AllZero(readout_->reserved4, sizeof readout_->reserved4));
  char face[32] = "Courier New";
  EXPECT_EQ(0, memcmp(readout_->font_face, face, sizeof face));
  EXPECT_EQ(readout_->font_weight, 400u);
  EXPECT_EQ(readout_->font_charset, 1u);
  EXPECT_EQ(readout_->text_format, 0x25u);
  EXPECT_EQ(readout_->character_count, 3u);
  EXPECT_TRUE(AllZero(readout_->host_area, sizeof readout_->host_area));
}

TEST_F(TitTest, MouseListGivesTheWholeGaugeItsHelpId) {
  host_.install(0);
  const MouseRegion* list = MouseList();
  ASSERT_NE(list, nullptr);
  const MouseRegion expected[] = {
      {kMouseParent, 0, 0, 0, 0, -1, 42504, 0, 0, nullptr, 0},
      {kMouseEndParent, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0},
      {kMouseEndOfList, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0},
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, memcmp(&list[i], &expected[i], sizeof(MouseRegion))) << "entry " << i + 1;
}

// Anywhere on the gauge the help id is the gauge's own, and a click
// reaches nothing: no callback, no event, no byte of the records changed.
TEST_F(TitTest, EveryPointGivesTheHelpIdAndNoClickDoesAnything) {
  host_.install(0);
  const int32_t width = host_.mouse().gauge_width(), height = host_.mouse().gauge_height();
  ASSERT_EQ(width, 302);
  ASSERT_EQ(height, 302);
  const auto* list = reinterpret_cast<const uint8_t*>(MouseList());
  ASSERT_NE(list, nullptr);
  std::vector<uint8_t> before(list, list + 3 * sizeof(MouseRegion));
  NeedleElement needle_before = *needle_;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      host::MouseHit hit = host_.mouse().hit_test(x, y);
      ASSERT_EQ(hit.help_id, 42504u) << "(" << x << ", " << y << ")";
      ASSERT_EQ(hit.child, nullptr) << "(" << x << ", " << y << ")";
      if (x % 5 == 0 && y % 5 == 0) {
        host::MouseClick click = host_.mouse().click(host_, x, y);
        ASSERT_FALSE(click.called);
        ASSERT_EQ(click.event_id, 0u);
      }
    }
  }
  EXPECT_TRUE(host_.mouse().events().empty());
  EXPECT_EQ(0, memcmp(before.data(), list, before.size()));
  EXPECT_EQ(0, memcmp(&needle_before, needle_, sizeof needle_before));
}

// Every raw value 40 + 200k converts to exactly 11k - 1 degrees, under any
// precision control.
TEST_F(TitTest, RawGridConvertsToWholeDegrees) {
  for (Precision p : kAllPrecisions) {
    for (int k = 0; k <= 91; ++k) {
      double raw = 40 + 200 * k;
      double degrees = 11 * k - 1;
      double needle = 0, readout = 0;
      std::string text;
      UnderPrecision(p, [&] {
        needle = Needle(raw);
        readout = Readout(raw, &text);
      });
      double on_dial = degrees < 400 ? 400 : degrees;
      EXPECT_EQ(Bits(needle), Bits(on_dial)) << "raw " << raw << " under " << PrecisionName(p) << " precision";
      EXPECT_EQ(Bits(readout), Bits(degrees)) << "raw " << raw << " under " << PrecisionName(p) << " precision";
    }
  }
}

struct Case {
  double raw;
  double needle;   // ClampDialTemperature's result
  double readout;  // TemperatureReadout's result
  const char* text;
};

// Expected degrees are the IEEE double results of raw * 0.055 - 3.2.
const Case kCases[] = {
    {5000, 400, 271.8, "271"},
    {9149, 499.995, 499.995, "499"},
    {50, 400, -0.4500000000000002, "000"},
    {58.2, 400, 0.0009999999999998899, "000"},
    {100, 400, 2.3, "002"},
    {240, 400, 10, "010"},
    {7331, 400.005, 400.005, "400"},
    {7330, 400, 399.95, "399"},
    {7330.909090909091, 400, 400, "400"},
    {18239.99, 999.99945, 999.99945, "999"},
    {18240, 1000, 1000, "OVR"},
    {18241, 1000, 1000, "OVR"},
    {1e300, 1000, 1000, "OVR"},
    {kMax, 1000, 1000, "OVR"},
    {kInf, 1000, 1000, "OVR"},
    {kNaN, 400, kNaN, "000"},
    {-kNaN, 400, -kNaN, "000"},
    {40, 400, -1, "-1"},
    {39, 400, -1.0550000000000002, "-1"},
    {0, 400, -3.2, "-3"},
    {-0.0, 400, -3.2, "-3"},
    {kTiny, 400, -3.2, "-3"},
    {-123, 400, -9.965, "-9"},
    {-124, 400, -10.02, "-10"},
    {-1750, 400, -99.45, "-99"},
    {-1759.9999999999998, 400, -99.99999999999999, "-99"},
    {-1760, 400, -100, "LOW"},
    {-1e300, 400, -5.5000000000000005e+298, "LOW"},
    {-kInf, 400, -kInf, "LOW"},
};

// One frame per case through the host: the host refreshes variable 249,
// calls both callbacks and checks the readout's buffer guard.
TEST_F(TitTest, EdgeCasesThroughTheHostUnderEveryPrecision) {
  host_.install(0);
  const host::ElementState* needle = host_.state_of(&needle_->header);
  const host::ElementState* readout = host_.state_of(&readout_->header);
  ASSERT_NE(needle, nullptr);
  ASSERT_NE(readout, nullptr);
  for (Precision p : kAllPrecisions) {
    for (const Case& c : kCases) {
      host_.set_variable(kVariable, c.raw);
      UnderPrecision(p, [&] { host_.update(); });
      char where[80];
      snprintf(where, sizeof where, "raw %.17g under %s precision", c.raw, PrecisionName(p));
      EXPECT_EQ(Bits(needle->value), Bits(c.needle)) << where << ": needle " << needle->value;
      EXPECT_EQ(Bits(readout->value), Bits(c.readout)) << where << ": readout " << readout->value;
      EXPECT_STREQ(readout->text.data(), c.text) << where;
    }
  }
}

// Direct calls on a guarded buffer: any input leaves a well-formed text of
// at most 3 characters that agrees with the value returned.
TEST_F(TitTest, ReadoutStaysInItsBufferForAnyInput) {
  std::vector<double> raws = {kNaN,  -kNaN, kInf,  -kInf, kMax,   -kMax, kTiny, -kTiny, 1e-310,
                              -0.0,  0.0,   1e18,  -1e18, 4e9,    -4e9,  2.2250738585072014e-308};
  uint64_t signalling = 0x7FF0000000000001ull;
  double snan;
  memcpy(&snan, &signalling, sizeof snan);
  raws.push_back(snan);
  for (double raw = -3000; raw < 20000; raw += 0.73) raws.push_back(raw);
  for (double raw : raws) {
    std::string text;
    double t = 0;
    UnderPrecision(Precision::kSingle, [&] { t = Readout(raw, &text); });
    ASSERT_LE(text.size(), 3u) << "raw " << raw;
    if (text == "OVR") {
      EXPECT_EQ(t, 1000.0) << "raw " << raw;
    } else if (text == "LOW") {
      EXPECT_LE(t, -100.0) << "raw " << raw;
    } else if (isnan(t)) {
      EXPECT_EQ(text, "000") << "raw " << raw;
    } else if (text[0] == '-') {
      ASSERT_GE(text.size(), 2u) << "raw " << raw;
      EXPECT_EQ(text.find_first_not_of("0123456789", 1), std::string::npos) << "raw " << raw << ": " << text;
      EXPECT_EQ(-atoi(text.c_str() + 1), trunc(t)) << "raw " << raw << ": " << text;
      EXPECT_NE(text[1], '0') << "raw " << raw << ": " << text;
    } else {
      ASSERT_EQ(text.size(), 3u) << "raw " << raw << ": " << text;
      EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << "raw " << raw << ": " << text;
      EXPECT_EQ(atoi(text.c_str()), trunc(t)) << "raw " << raw << ": " << text;
    }
  }
}

// The needle's callback only reads its variable, whatever the input.
TEST_F(TitTest, NeedleNeverWritesItsVariable) {
  for (double raw : {5000.0, kNaN, -kInf, kInf, 1e300, -1e300, 18240.0, kTiny}) {
    HostVariable variable = {kVariable, reinterpret_cast<void*>(0x1234), 7, raw, -42.5};
    HostVariable before = variable;
    UnderPrecision(Precision::kSingle, [&] { needle_->value_callback(&variable); });
    EXPECT_EQ(0, memcmp(&before, &variable, sizeof variable)) << "raw " << raw;
  }
  // Through frames, both elements' variables hold what the host last stored.
  host_.install(0);
  for (double raw : {100.0, 9149.0, kNaN, 18241.0}) {
    host_.set_variable(kVariable, raw);
    host_.update();
  }
  EXPECT_EQ(Bits(needle_->variable.value), Bits(18241.0));
  EXPECT_TRUE(isnan(needle_->variable.previous_value));
  EXPECT_EQ(Bits(readout_->variables[0].value), Bits(18241.0));
  EXPECT_TRUE(isnan(readout_->variables[0].previous_value));
}

// Install, a frame at raw 5000 and one at the top of the dial, and a draw.
TEST_F(TitTest, OneFrameThroughTheHost) {
  host_.install(0);
  const host::ElementState* needle = host_.state_of(&needle_->header);
  const host::ElementState* readout = host_.state_of(&readout_->header);
  ASSERT_NE(needle, nullptr);
  ASSERT_NE(readout, nullptr);
  ASSERT_EQ(readout_->text_buffer, readout->text.data());

  // Direction from the pivot (151, 151) to a calibration point, clockwise
  // from pointing right.
  auto degrees_of = [](int x, int y) { return atan2(y - 151.0, x - 151.0) * 180.0 / 3.14159265358979323846; };

  host_.set_variable(kVariable, 5000);
  host_.update();
  host_.draw();
  EXPECT_EQ(needle->value, 400.0);
  EXPECT_NEAR(needle->angle, degrees_of(239, 144), 1e-9);  // the 400 mark, just above three o'clock
  EXPECT_STREQ(readout->text.data(), "271");
  EXPECT_EQ(readout->value, 271.8);
  for (const auto& e : host_.elements()) EXPECT_TRUE(e.drawn);

  host_.set_variable(kVariable, 18240);
  host_.update();
  EXPECT_EQ(needle->value, 1000.0);
  // The 1000 mark, about 26 degrees past twelve o'clock, after a sweep of
  // about 301 degrees clockwise.
  EXPECT_NEAR(needle->angle, degrees_of(189, 74) + 360.0, 1e-9);
  EXPECT_NEAR(needle->angle - degrees_of(239, 144), 301.0, 1.0);
  EXPECT_STREQ(readout->text.data(), "OVR");
}

TEST_F(TitTest, RoutinesInAnyOrderLeaveTheRecordsIntact) {
  host_.install(0);
  const MouseRegion* list = MouseList();
  ASSERT_NE(list, nullptr);
  host_.kill();
  host_.clear_calls();

  auto snapshot = [&] {
    std::vector<uint8_t> bytes;
    auto add = [&](const void* p, size_t n) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    add(host_.gauge(), sizeof(GaugeHeader));
    add(background_, sizeof(StaticImageElement));
    add(needle_, sizeof(NeedleElement));
    add(readout_, sizeof(StringElement));
    add(list, 3 * sizeof(MouseRegion));
    add(background_->header.next_list, 3 * sizeof(void*));
    add(background_->header.failure_list, sizeof(FailureEntry));
    for (int k = 0; k < 7; ++k) add(&needle_->calibration_table[k], 16);  // the degrees are the host's
    return bytes;
  };
  std::vector<uint8_t> before = snapshot();

  host_.kill();  // before any install
  host_.install(0);
  host_.install(0xFFFFFFFF);
  host_.initialize();
  host_.generate(5);
  host_.query();
  host_.update();  // variable 249 is still 0.0, as at load
  host_.draw();
  host_.kill();
  host_.kill();
  host_.module_deinit();
  host_.module_init();
  // The host reports the unbalanced mouse-list calls of this order; they
  // are the order's, not the module's.
  host_.clear_violations();
  EXPECT_EQ(before, snapshot());

  // And a gauge killed and installed again works as before.
  host_.install(0);
  host_.set_variable(kVariable, 9149);
  host_.update();
  EXPECT_STREQ(host_.state_of(&readout_->header)->text.data(), "499");
  EXPECT_EQ(host_.state_of(&needle_->header)->value, 499.995);
}

}  // namespace
