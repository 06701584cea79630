// The renderer draws what the host's draw service would show: needles
// turned about their pivots to their calibration points, lamps hidden by
// HiddenBit with their black surround see-through, readout text in its box.

#include <math.h>

#include <tuple>

#include "bench_support.h"

namespace {

using host::Host;
using host::Picture;

// ---------------------------------------------------------------------------
// Needles
// ---------------------------------------------------------------------------

struct NeedleCase {
  const char* name;
  const char* module;
  size_t element;  // index of the needle in drawing order
  void (*show)(Host& host, size_t element, double value);
};

void ShowAirspeed(Host& host, size_t, double value) { host.set_variable(61, value), host.update(); }
void ShowVariable116(Host& host, size_t, double value) { host.set_variable(116, value), host.update(); }
void ShowTemperature(Host& host, size_t, double value) { host.set_variable(249, (value + 3.2) / 0.055), host.update(); }

// The speed bug moves only by its knob: 5 knots a click.
void ShowSpeedBug(Host& host, size_t element, double value) {
  host.update();
  long steps = lround((value - host.elements()[element].value) / 5.0);
  for (long k = 0; k < labs(steps); ++k) host.mouse().click(host, steps > 0 ? 166 : 150, 159);
  host.update();
}

const NeedleCase kNeedles[] = {
#ifdef MODULE_AIRSPEED
    {"airspeed_main_needle", MODULE_AIRSPEED, 2, ShowAirspeed},
    {"airspeed_yellow_marker", MODULE_AIRSPEED, 3, ShowSpeedBug},
    {"airspeed_orange_marker", MODULE_AIRSPEED, 4, ShowVariable116},
#endif
#ifdef MODULE_TIT
    {"tit_needle", MODULE_TIT, 1, ShowTemperature},
#endif
};

void PrintTo(const NeedleCase& c, std::ostream* os) { *os << c.name; }

class NeedleRender : public GaugeTest, public ::testing::WithParamInterface<std::tuple<NeedleCase, int>> {};

// At each calibration value, the tip of the drawn needle (the centre of
// the changed pixels farthest from the pivot) lies within two gauge pixels
// of the line from the pivot through the calibration point, on its side,
// and as far from the pivot as the needle bitmap's farthest pixel lies from
// the bitmap's pivot. The pivot and the points are placed independently of
// the renderer: at the root's position plus their own, in gauge pixels.
TEST_P(NeedleRender, TipPointsAtEachCalibrationPoint) {
  const auto& [c, scale] = GetParam();
  Load(c.module);
  host_.install(0);
  host_.initialize();
  host_.update();
  auto* needle = reinterpret_cast<NeedleElement*>(Element(host_, c.element));
  ASSERT_EQ(needle->header.kind, uint32_t(kElementNeedle));
  const ElementHeader* root = host_.root();
  // Only the needle under test is drawn, over nothing: a tip over a dial
  // mark of its own colour would change no pixel.
  for (const auto& s : host_.elements()) SetHidden(s.element, true);
  const double k = scale;
  const host::Bitmap& bitmap = host_.elements()[c.element].bitmap;
  double reach = 0;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      if (bitmap.rgb_at(x, y) != 0)
        reach = std::max(reach, hypot(x - needle->header.offset_x, y - needle->header.offset_y));
  const double px = root->position_x + needle->header.position_x + 0.5;
  const double py = root->position_y + needle->header.position_y + 0.5;
  for (uint32_t p = 0; p < needle->calibration_count; ++p) {
    const CalibrationPoint& point = needle->calibration_table[p];
    SCOPED_TRACE("calibration point " + std::to_string(p + 1) + ", value " + std::to_string(point.value));
    c.show(host_, c.element, point.value);
    ASSERT_NEAR(host_.elements()[c.element].value, point.value, 1e-6) << "the gauge does not show the value";
    SetHidden(&needle->header, false);
    Picture with = Frame(host_, scale);
    SetHidden(&needle->header, true);
    Picture without = Frame(host_, scale);

    struct Changed { double x, y, d; };
    std::vector<Changed> changed;
    double farthest = 0;
    for (int y = 0; y < with.height; ++y) {
      for (int x = 0; x < with.width; ++x) {
        uint32_t a = with.at(x, y), b = without.at(x, y);
        int diff = abs(int(a >> 16 & 255) - int(b >> 16 & 255)) + abs(int(a >> 8 & 255) - int(b >> 8 & 255)) +
                   abs(int(a & 255) - int(b & 255));
        if (diff < 48) continue;  // faint edge shading
        double gx = (x + 0.5) / k, gy = (y + 0.5) / k;
        double d = hypot(gx - px, gy - py);
        changed.push_back({gx, gy, d});
        farthest = std::max(farthest, d);
      }
    }
    ASSERT_FALSE(changed.empty()) << "the needle draws nothing";
    double tx = 0, ty = 0;
    int n = 0;
    for (const Changed& ch : changed)
      if (ch.d >= farthest - 2.0) tx += ch.x, ty += ch.y, ++n;
    tx /= n, ty /= n;
    double cx = root->position_x + point.x + 0.5 - px, cy = root->position_y + point.y + 0.5 - py;
    double length = hypot(cx, cy);
    double along = ((tx - px) * cx + (ty - py) * cy) / length;
    double across = fabs((tx - px) * cy - (ty - py) * cx) / length;
    EXPECT_GT(along, 0.0) << "the tip points away from the calibration point";
    EXPECT_LE(across, 2.0) << "tip at (" << tx << ", " << ty << "), pivot (" << px << ", " << py << ")";
    EXPECT_NEAR(farthest, reach, 2.0) << "the needle reaches the wrong distance from its pivot";
  }
}

std::string NeedleName(const ::testing::TestParamInfo<std::tuple<NeedleCase, int>>& info) {
  return std::string(std::get<0>(info.param).name) + "_scale" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Needles, NeedleRender, ::testing::Combine(::testing::ValuesIn(kNeedles), ::testing::Values(1, 2)),
                         NeedleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NeedleRender);

// ---------------------------------------------------------------------------
// Lamps
// ---------------------------------------------------------------------------

struct LampCase {
  const char* name;
  const char* module;
  uint32_t variable;
  double dark, lit;
};

const LampCase kLamps[] = {
    {"rev_light", MODULE_REV_LIGHT, 128, 0.0, -1.0},
    {"gen_light", MODULE_GEN_LIGHT, 136, 1500.0, 0.0},
};

class LampRender : public GaugeTest, public ::testing::WithParamInterface<LampCase> {
 protected:
  void SetUp() override {
    Load(GetParam().module);
    host_.install(0);
    std::string error;
    ASSERT_TRUE(host_.load_bitmap(4096, &background_, &error)) << error;
    ASSERT_TRUE(host_.load_bitmap(8192, &lamp_, &error)) << error;
  }
  Picture Show(double value) {
    host_.set_variable(GetParam().variable, value);
    host_.update();
    return Frame(host_);
  }
  host::Bitmap background_, lamp_;
};

TEST_P(LampRender, HiddenLampLeavesTheBackgroundsPixels) {
  Picture dark = Show(GetParam().dark);
  ASSERT_EQ(dark.width, background_.width);
  ASSERT_EQ(dark.height, background_.height);
  for (int y = 0; y < dark.height; ++y)
    for (int x = 0; x < dark.width; ++x) ASSERT_EQ(dark.at(x, y), background_.rgb_at(x, y)) << "at (" << x << ", " << y << ")";
}

TEST_P(LampRender, LitLampCoversTheLensAndShowsTheBezelThroughItsBlack) {
  Picture lit = Show(GetParam().lit);
  int lens = 0;
  for (int y = 0; y < lit.height; ++y) {
    for (int x = 0; x < lit.width; ++x) {
      uint32_t over = lamp_.rgb_at(x, y);
      ASSERT_EQ(lit.at(x, y), over ? over : background_.rgb_at(x, y)) << "at (" << x << ", " << y << ")";
      lens += over != 0 && over != background_.rgb_at(x, y);
    }
  }
  EXPECT_GT(lens, 1000) << "the lit lens hardly differs from the unlit one";
}

INSTANTIATE_TEST_SUITE_P(Lamps, LampRender, ::testing::ValuesIn(kLamps),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Readouts
// ---------------------------------------------------------------------------

struct ReadoutCase {
  const char* name;
  const char* module;
  size_t element;
  uint32_t variable;
  double value;
  const char* text;
};

const ReadoutCase kReadouts[] = {
#ifdef MODULE_AIRSPEED
    {"airspeed_mach", MODULE_AIRSPEED, 1, 64, 0.38 * 20480, "0.38"},
#endif
#ifdef MODULE_TIT
    {"tit_temperature", MODULE_TIT, 2, 249, 13694.55, "750"},
#endif
};

class ReadoutRender : public GaugeTest, public ::testing::WithParamInterface<ReadoutCase> {};

// The readout changes only pixels inside its box, in its text colour, and
// the text stands centred across the box.
TEST_P(ReadoutRender, TextAppearsCentredInItsBox) {
  const ReadoutCase& c = GetParam();
  Load(c.module);
  host_.install(0);
  host_.set_variable(c.variable, c.value);
  host_.update();
  auto* readout = reinterpret_cast<StringElement*>(Element(host_, c.element));
  ASSERT_EQ(readout->header.kind, uint32_t(kElementString));
  ASSERT_STREQ(readout->text_buffer, c.text);
  Picture with = Frame(host_);
  SetHidden(&readout->header, true);
  Picture without = Frame(host_);

  const ElementHeader* root = host_.root();
  const int bx = root->position_x + readout->header.position_x, by = root->position_y + readout->header.position_y;
  const int bw = readout->box_width, bh = readout->box_height;
  const uint32_t colour = host::colorref_rgb(readout->text_colour);
  int min_x = with.width, max_x = -1, min_y = with.height, max_y = -1, in_colour = 0;
  for (int y = 0; y < with.height; ++y) {
    for (int x = 0; x < with.width; ++x) {
      if (with.at(x, y) == without.at(x, y)) continue;
      ASSERT_TRUE(x >= bx && x < bx + bw && y >= by && y < by + bh) << "changed pixel (" << x << ", " << y << ") outside the box";
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      in_colour += with.at(x, y) == colour;
    }
  }
  ASSERT_GE(max_x, 0) << "no text drawn";
  EXPECT_GT(in_colour, 10) << "hardly any pixel in the text colour";
  EXPECT_NEAR((min_x + max_x + 1) / 2.0, bx + bw / 2.0, 2.0) << "text not centred across the box";
  // Digits stand on the baseline, so only a wide tolerance for down the box.
  EXPECT_NEAR((min_y + max_y + 1) / 2.0, by + bh / 2.0, bh / 6.0) << "text not centred down the box";
  EXPECT_GT(max_x - min_x + 1, bw / 2) << "the text fills less than half its box";
}

INSTANTIATE_TEST_SUITE_P(Readouts, ReadoutRender, ::testing::ValuesIn(kReadouts),
                         [](const auto& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadoutRender);

}  // namespace
