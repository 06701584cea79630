// The two warning lights, loaded as real modules and driven by the host.

#include <math.h>

#include <limits>

#include "gauge_fixture.h"

namespace {

// Runs the same tests against two gauge modules, one with threshold 0 and one with 1500. SetUp
// loads the module and keeps pointers to its root element and the root's first child, the lamp.
// The tests then set the host variable, call update and read the result from the lamp's own flags,
// or install and draw to see what the host shows. Update works without an install, while the tests
// that draw install first.
struct Light {
  const char* path;
  uint32_t variable_id;
  // Exclusive limit: a value equal to it leaves the lamp dark, and only a lower value or NaN
  // lights it.
  double threshold;
  uint32_t failure_key;
  uint32_t failure_action;
};

const Light kRev = {MODULE_REV_LIGHT, 128, 0.0, 2, 0};
const Light kGen = {MODULE_GEN_LIGHT, 136, 1500.0, 1, 2};

class LightTest : public GaugeTest, public ::testing::WithParamInterface<Light> {
 protected:
  // The cast to IconElement relies on the first child being an icon, which the record test
  // confirms through its kind.
  void SetUp() override {
    Load(GetParam().path);
    root_ = host_.root();
    lamp_ = reinterpret_cast<IconElement*>(root_->next_list[0]);
  }
  bool Lit() const { return (lamp_->header.image_flags & HiddenBit) == 0; }

  struct Reading {
    double value;
    bool lit;
  };

  // Only the update runs under the chosen precision; setting the value and comparing do not. The
  // lamp is not reset between readings, so a change in the expected state is what shows that
  // update wrote the bit.
  void ExpectLamp(const std::vector<Reading>& readings) {
    for (const Reading& r : readings) {
      for (Precision p : kAllPrecisions) {
        host_.set_variable(GetParam().variable_id, r.value);
        UnderPrecision(p, [&] { host_.update(); });
        EXPECT_EQ(Lit(), r.lit) << "value " << r.value << " under " << PrecisionName(p) << " precision";
      }
    }
  }
  ElementHeader* root_ = nullptr;
  IconElement* lamp_ = nullptr;
};

TEST_P(LightTest, RecordsHoldTheirDefinitionsAtLoad) {
  const Light& light = GetParam();
  GaugeHeader* gauge = host_.gauge();
  auto* background = reinterpret_cast<StaticImageElement*>(root_);

  const ElementHeader& b = background->header;
  EXPECT_EQ(b.kind, uint32_t(kElementStaticImage));
  EXPECT_EQ(b.bitmap_id, 4096u);
  EXPECT_EQ(b.gauge, gauge);
  EXPECT_EQ(b.failure_list, nullptr);
  EXPECT_EQ(b.image_flags, 3u);
  ASSERT_NE(b.next_list, nullptr);
  EXPECT_EQ(b.next_list[0], &lamp_->header);
  EXPECT_EQ(b.next_list[1], nullptr);
  // Position, previous position and offset are all (0, 0); everything of the
  // simulator's is zero.
  EXPECT_TRUE(AllZero(&b.position_x, 6 * sizeof(int32_t)));
  EXPECT_EQ(b.previous_element, nullptr);
  EXPECT_EQ(b.special_flags, 0u);
  EXPECT_EQ(b.reserved, 0u);
  EXPECT_EQ(background->image, nullptr);
  EXPECT_TRUE(AllZero(background->host_area, sizeof background->host_area));

  const ElementHeader& l = lamp_->header;
  EXPECT_EQ(l.kind, uint32_t(kElementIcon));
  EXPECT_EQ(l.bitmap_id, 8192u);
  EXPECT_TRUE(AllZero(&l.position_x, 6 * sizeof(int32_t)));
  EXPECT_EQ(l.gauge, gauge);
  EXPECT_EQ(l.previous_element, nullptr);
  EXPECT_EQ(l.next_list, nullptr);
  EXPECT_EQ(l.image_flags, 7u);
  EXPECT_EQ(l.special_flags, 0u);
  EXPECT_EQ(l.reserved, 0u);
  ASSERT_NE(l.failure_list, nullptr);
  EXPECT_EQ(l.failure_list[0].key, light.failure_key);
  EXPECT_EQ(l.failure_list[0].action, light.failure_action);
  EXPECT_EQ(l.failure_list[0].reserved, 0u);
  EXPECT_TRUE(AllZero(&l.failure_list[1], sizeof(FailureEntry)));
  EXPECT_TRUE(AllZero(&lamp_->variable, sizeof(HostVariable)));
  EXPECT_EQ(lamp_->value_callback, nullptr);
  EXPECT_TRUE(AllZero(lamp_->reserved1, sizeof lamp_->reserved1));
  EXPECT_EQ(lamp_->icon_word, 1u);
  EXPECT_TRUE(AllZero(lamp_->host_area, sizeof lamp_->host_area));

  // The lamp variable, seen through the one lookup the update makes.
  host_.update();
  // The count covers everything since loading, so loading itself must make no service call.
  ASSERT_EQ(host_.calls().size(), 1u);
  ASSERT_EQ(host_.calls()[0].slot, 40u);
  // The argument is a 32-bit word holding an address, widened before the cast. It leads to a
  // HostVariable apart from the lamp's own variable field, which stays zero.
  auto* variable = reinterpret_cast<HostVariable*>(uintptr_t(host_.calls()[0].args[0]));
  EXPECT_EQ(variable->id, light.variable_id);
  EXPECT_EQ(variable->pointer, nullptr);
  EXPECT_EQ(variable->type, 0u);
}

TEST_P(LightTest, LitBeforeTheFirstUpdate) {
  EXPECT_TRUE(Lit());
  host_.install(0);
  host_.draw();
  ASSERT_NE(host_.state_of(&lamp_->header), nullptr);
  EXPECT_TRUE(host_.state_of(&lamp_->header)->drawn);
}


constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

TEST_P(LightTest, ThresholdDecidesTheLamp) {
  const Light& light = GetParam();
  host_.install(0);
  double at = light.threshold;
  // NaN fails every ordered comparison yet must light the lamp, so the rule is "not at or above
  // the threshold" rather than "below it".
  std::vector<Reading> readings = {
      {at, false},
      {nextafter(at, -kInf), true},
      {nextafter(at, kInf), false},
      {kNaN, true},
      {-kNaN, true},
      {-kInf, true},
      {kInf, false},
      {-1e308, true},
      {1e308, false},
      {at - 1, true},
      {at, false},
  };
  // Negative zero equals zero, so it stays dark at threshold 0 but lights at 1500. Floats just
  // below 1500 lie about 0.000122 apart, and 1499.99995 is less than half that step away, hence
  // the rounding.
  if (at == 0.0) {
    readings.insert(readings.end(), {{-0.0, false}, {kTiny, false}, {-kTiny, true}});
  } else {
    // Single precision would round this to the threshold itself.
    readings.insert(readings.end(), {{1499.99995, true}, {0.0, true}, {-0.0, true}, {kTiny, true}});
  }
  ExpectLamp(readings);
}

TEST_P(LightTest, OnlyTheHiddenBitEverChanges) {
  // Bits the simulator may keep in the flags must survive every update.
  lamp_->header.image_flags = 7u | 0x80000000u | 0x00010000u;
  // Must not contain HiddenBit, because the loop masks that bit out of the result before
  // comparing.
  uint32_t other_bits = lamp_->header.image_flags;
  std::vector<uint8_t> background(reinterpret_cast<uint8_t*>(root_), reinterpret_cast<uint8_t*>(root_) + 80);
  // Neighbouring values switch the lamp: -5 lights it, 1e9 darkens it, NaN lights it again. The
  // last value, 0, is dark for threshold 0 and lit for 1500.
  for (double v : {-5.0, 1e9, kNaN, 1e9, -kInf, kInf, 0.0}) {
    host_.set_variable(GetParam().variable_id, v);
    host_.update();
    EXPECT_EQ(lamp_->header.image_flags & ~HiddenBit, other_bits);
  }
  EXPECT_EQ(0, memcmp(background.data(), root_, 80));
  EXPECT_TRUE(AllZero(&lamp_->variable, sizeof(HostVariable)));
  EXPECT_EQ(lamp_->value_callback, nullptr);
}

TEST_P(LightTest, DrawHonoursTheHiddenBit) {
  host_.install(0);
  host_.set_variable(GetParam().variable_id, GetParam().threshold + 10);
  host_.update();
  host_.draw();
  // Hiding the lamp must not hide its parent.
  EXPECT_TRUE(host_.state_of(root_)->drawn);
  EXPECT_FALSE(host_.state_of(&lamp_->header)->drawn);
  host_.set_variable(GetParam().variable_id, GetParam().threshold - 10);
  host_.update();
  host_.draw();
  EXPECT_TRUE(host_.state_of(&lamp_->header)->drawn);
}

TEST_P(LightTest, RoutinesInAnyOrderLeaveTheRecordsIntact) {
  GaugeHeader before = *host_.gauge();
  IconElement lamp_before = *lamp_;
  host_.kill();  // before any install
  host_.install(0);
  host_.install(0xFFFFFFFF);
  host_.initialize();
  host_.generate(3);
  host_.query();
  host_.draw();
  host_.kill();
  host_.kill();
  host_.draw();  // a draw after kill is the host's violation, not the module's
  // Violations left in the host would fail the fixture.
  host_.clear_violations();
  EXPECT_EQ(0, memcmp(&before, host_.gauge(), sizeof before));
  EXPECT_EQ(0, memcmp(&lamp_before, lamp_, sizeof lamp_before));
  // Through install and kill the lamp stays as the last update left it.
  host_.set_variable(GetParam().variable_id, GetParam().threshold - 1);
  // Runs while the gauge is killed; the value is -1 or 1499, so the lamp is lit.
  host_.update();
  host_.kill();
  host_.install(0);
  EXPECT_TRUE(Lit());
}

// Any id other than 128 is named Gen, so a third light needs its own name here: test names must be
// unique.
INSTANTIATE_TEST_SUITE_P(Lights, LightTest, ::testing::Values(kRev, kGen),
                         [](const auto& info) { return std::string(info.param.variable_id == 128 ? "Rev" : "Gen"); });

}  // namespace
