// Reverse-thrust warning light: lit while variable 128 is below 0.
#include "light_parameters.h"

#define LIGHT_GAUGE_NAME "QX.Reverse.Thrust.Light"
inline constexpr LightParameters kLight = {128, 0.0, 2, 0};
