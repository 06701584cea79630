// What distinguishes one warning light from another. The light gauge
// template is built once per parameter set, each into its own module.

#ifndef LIGHT_PARAMETERS_H
#define LIGHT_PARAMETERS_H

#include <stdint.h>

struct LightParameters {
  uint32_t variable_id;     // simulator variable the lamp watches
  double threshold;         // lamp lit while the variable is below this
  uint32_t failure_key;     // the one simulator failure acting on the lamp
  uint32_t failure_action;
};

#endif  // LIGHT_PARAMETERS_H
