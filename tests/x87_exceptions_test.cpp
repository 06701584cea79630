// Every gauge, driven through whole frames with NaN and infinite variable
// values while the simulator's process has unmasked the x87's
// invalid-operation exception: no callback may trap on a value it is
// given, and each leaves the control word as it found it.

#include <limits>

#include "gauge_fixture.h"

namespace {

const char* const kModules[] = {
#ifdef MODULE_REV_LIGHT
    MODULE_REV_LIGHT,
#endif
#ifdef MODULE_GEN_LIGHT
    MODULE_GEN_LIGHT,
#endif
#ifdef MODULE_TIT
    MODULE_TIT,
#endif
#ifdef MODULE_AIRSPEED
    MODULE_AIRSPEED,
#endif
};

// Double precision, round to nearest, every exception masked but invalid.
constexpr uint16_t kInvalidUnmasked = 0x027E;

class UnmaskedInvalid : public GaugeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnmaskedInvalid, NoTrapOnValuesThatAreNotNumbers) {
  Load(GetParam());
  host_.install(0);
  const uint32_t ids[] = {61, 64, 116, 128, 136, 249};
  for (double v : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    for (uint32_t id : ids) host_.set_variable(id, v);
    UnderControlWord(kInvalidUnmasked, [&] {
      host_.update();
      host_.draw();
    });
  }
  host_.kill();
}

INSTANTIATE_TEST_SUITE_P(Modules, UnmaskedInvalid, ::testing::ValuesIn(kModules));

}  // namespace
