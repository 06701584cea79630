// Install and kill of a gauge that carries a mouse-region list.

#include "gauge_module.h"

void GAUGE_CALL MouseListInstall(uint32_t install_param) {
  PanelService<ElementTreeParamService>(kServiceElementInstall)(GaugeRootVariable, install_param);

  // The element-tree install has just pointed the background's image field
  // at the simulator's image record; the mouse list is placed by the
  // address four bytes into that record.
  auto* background = reinterpret_cast<StaticImageElement*>(GaugeRootVariable);
  void* background_image = static_cast<uint8_t*>(background->image) + 4;

  PanelService<MouseListInstallService>(kServiceMouseInstall)(GaugeMouseRegions, &GaugeDefinition,
                                                              background_image);
  PanelService<MouseListService>(kServiceMouseRegister)(GaugeMouseRegions, &GaugeDefinition);
}

void GAUGE_CALL MouseListKill() {
  PanelService<MouseListService>(kServiceMouseUnregister)(GaugeMouseRegions, &GaugeDefinition);
  PanelService<ElementTreeService>(kServiceElementKill)(GaugeRootVariable);
}
