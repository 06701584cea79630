// The warning light gauge: a background showing the unlit lamp and, over
// it, an icon showing the lit lens, hidden while the watched simulator
// variable is at or above the light's threshold.
//
// Built once per light; LIGHT_PARAMETERS names the header that gives the
// light's name, variable, threshold and failure entry.

#include "gauge_module.h"
#include "quiet_compare.h"
#include LIGHT_PARAMETERS

namespace {

constexpr uint32_t kBackgroundBitmap = 4096;
constexpr uint32_t kLampBitmap = 8192;
constexpr uint32_t kSizeMm = 64;

void GAUGE_CALL LightUpdate();

constinit char gauge_name[] = LIGHT_GAUGE_NAME;

// The variable the light watches; it belongs to no element.
constinit HostVariable lamp_variable = {kLight.variable_id, nullptr, 0, 0.0, 0.0};

constinit FailureEntry lamp_failures[] = {
    {kLight.failure_key, kLight.failure_action, 0},
    {0, 0, 0},
};

constinit IconElement lamp = {
    {kElementIcon, kLampBitmap, 0, 0, 0, 0, 0, 0, &GaugeDefinition, nullptr, nullptr, lamp_failures,
     7, 0, 0},
    {0, nullptr, 0, 0.0, 0.0},
    nullptr,
    {},
    1,
    {},
};

constinit ElementHeader* const background_next[] = {&lamp.header, nullptr};

constinit StaticImageElement background = {
    {kElementStaticImage, kBackgroundBitmap, 0, 0, 0, 0, 0, 0, &GaugeDefinition, nullptr,
     background_next, nullptr, 3, 0, 0},
    nullptr,
    {},
};

// Looks up the watched variable and lights the lamp while its value is
// below the threshold. The comparison is on the full double; a value that
// is not a number compares unordered and so lights the lamp too.
void GAUGE_CALL LightUpdate() {
  PanelService<VariableLookupService>(kServiceVariableLookup)(&lamp_variable);
  if (AtLeast(lamp_variable.value, kLight.threshold)) {
    lamp.header.image_flags |= HiddenBit;
  } else {
    lamp.header.image_flags &= ~HiddenBit;
  }
}

}  // namespace

constinit ElementHeader* GaugeRootVariable = &background.header;

constinit GaugeHeader GaugeDefinition = {
    kGaugeHeaderVersion,
    gauge_name,
    &GaugeRootVariable,
    {StandardQuery, StandardInstall, StandardInitialize, LightUpdate, StandardGenerate,
     StandardDraw, StandardKill},
    0,
    kSizeMm,
    {},
};
