// Library entry, module init and deinit, and the two exported records.

#include "gauge_module.h"

// The PE entry point. The module has no C runtime start-up code: this is
// all that runs when Windows loads or unloads the library, for any reason.
extern "C" int GAUGE_CALL DllEntry(void* /*instance*/, uint32_t /*reason*/, void* /*reserved*/) {
  return 1;
}

void GAUGE_CALL ModuleInit() {}
void GAUGE_CALL ModuleDeinit() {}

extern "C" {

constinit ModuleLinkage Linkage = {
    kModuleId, ModuleInit, ModuleDeinit, 0, 0, 0, {&GaugeDefinition, nullptr},
};

constinit HostImportTable ImportTable = {
    {kImportPanelServices, nullptr},
    {0, nullptr},
};

}  // extern "C"
