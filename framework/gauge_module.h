// What a gauge module consists of: the records each module defines for its
// one gauge, and the routines the framework supplies for it.
//
// Every module links the framework's entry, binding and standard routines;
// a gauge with a mouse-region list links the mouse-list variants as well.
// The framework keeps no state of its own: every routine reads the module's
// records (root variable, import table) afresh at each call.

#ifndef GAUGE_MODULE_H
#define GAUGE_MODULE_H

#include "gauge_records.h"

// --- Defined by each module -------------------------------------------------

// The module's one gauge.
extern GaugeHeader GaugeDefinition;

// The root variable: holds the gauge's root element, the background. The
// header's element list points here; the simulator may replace the value.
extern ElementHeader* GaugeRootVariable;

// The gauge's mouse-region list; only gauges that link the mouse variants.
extern MouseRegion GaugeMouseRegions[];

// --- Defined by the framework -------------------------------------------------

extern "C" {
extern ModuleLinkage Linkage;       // exported
extern HostImportTable ImportTable;  // exported; the simulator writes the service table into it
}

void GAUGE_CALL ModuleInit();
void GAUGE_CALL ModuleDeinit();

// The seven standard routines: each hands the root element to its service.
void GAUGE_CALL StandardQuery();
void GAUGE_CALL StandardInstall(uint32_t install_param);
void GAUGE_CALL StandardInitialize();
void GAUGE_CALL StandardUpdate();
void GAUGE_CALL StandardGenerate(uint32_t generate_param);
void GAUGE_CALL StandardDraw();
void GAUGE_CALL StandardKill();

// Install and kill of a gauge with a mouse-region list.
void GAUGE_CALL MouseListInstall(uint32_t install_param);
void GAUGE_CALL MouseListKill();

// The service in `slot` of the table the simulator has handed over, read
// afresh from the import table at each call.
template <typename Service>
inline Service PanelService(PanelServiceSlot slot) {
  auto* table = static_cast<PanelServiceTable*>(ImportTable.panel_services.pointer);
  return reinterpret_cast<Service>(table->slot[slot]);
}

// The routines of a gauge with a mouse-region list, for its header.
constexpr GaugeRoutines kMouseListRoutines = {
    StandardQuery,    MouseListInstall, StandardInitialize, StandardUpdate,
    StandardGenerate, StandardDraw,     MouseListKill,
};

#endif  // GAUGE_MODULE_H
