// Generator warning light: lit while variable 136 is below 1500.
#include "light_parameters.h"

#define LIGHT_GAUGE_NAME "QX.Gen.Light"
inline constexpr LightParameters kLight = {136, 1500.0, 1, 2};
