// The seven standard gauge routines. Each makes exactly one call: it hands
// the gauge's current root element (and the install or generate parameter,
// unchanged) to its panel service and ignores what the service returns.

#include "gauge_module.h"

void GAUGE_CALL StandardQuery() {
  // The query routine reaches the root through the header's element list.
  PanelService<ElementTreeService>(kServiceElementQuery)(*GaugeDefinition.element_list);
}

void GAUGE_CALL StandardInstall(uint32_t install_param) {
  PanelService<ElementTreeParamService>(kServiceElementInstall)(GaugeRootVariable, install_param);
}

void GAUGE_CALL StandardInitialize() {
  PanelService<ElementTreeService>(kServiceElementInitialize)(GaugeRootVariable);
}

void GAUGE_CALL StandardUpdate() {
  PanelService<ElementTreeService>(kServiceElementUpdate)(GaugeRootVariable);
}

void GAUGE_CALL StandardGenerate(uint32_t generate_param) {
  PanelService<ElementTreeParamService>(kServiceElementGenerate)(GaugeRootVariable, generate_param);
}

void GAUGE_CALL StandardDraw() {
  PanelService<ElementTreeService>(kServiceElementDraw)(GaugeRootVariable);
}

void GAUGE_CALL StandardKill() {
  PanelService<ElementTreeService>(kServiceElementKill)(GaugeRootVariable);
}
