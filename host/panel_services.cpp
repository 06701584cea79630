// The panel-service table the host hands every module: the slots the gauges
// use forward to the active host and are recorded there; every other slot
// records a violation.

#include <utility>

#include "host.h"

namespace host {

namespace {

// Call arguments are recorded as 32-bit words; a pointer keeps its low 32 bits.
uint32_t word(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// A host must be active before a module calls a slot, since the pointer is used without a test.
Host& current() { return *Host::active(); }

// Recorded and nothing more, like initialize and generate: the host does no work for these three,
// and the module gets 0 back.
uint32_t GAUGE_CALL query_service(ElementHeader* root) {
  current().record(kServiceElementQuery, {word(root)});
  return 0;
}

// The call is recorded before it is carried out, here and in the services below, so the log shows
// it ahead of whatever the host does in answer.
uint32_t GAUGE_CALL install_service(ElementHeader* root, uint32_t param) {
  current().record(kServiceElementInstall, {word(root), param});
  current().element_install(root, param);
  return 0;
}

uint32_t GAUGE_CALL initialize_service(ElementHeader* root) {
  current().record(kServiceElementInitialize, {word(root)});
  return 0;
}

uint32_t GAUGE_CALL update_service(ElementHeader* root) {
  current().record(kServiceElementUpdate, {word(root)});
  current().element_update(root);
  return 0;
}

uint32_t GAUGE_CALL generate_service(ElementHeader* root, uint32_t param) {
  current().record(kServiceElementGenerate, {word(root), param});
  return 0;
}

uint32_t GAUGE_CALL draw_service(ElementHeader* root) {
  current().record(kServiceElementDraw, {word(root)});
  current().element_draw(root);
  return 0;
}

uint32_t GAUGE_CALL kill_service(ElementHeader* root) {
  current().record(kServiceElementKill, {word(root)});
  current().element_kill(root);
  return 0;
}

// Arguments are passed on unchecked. MouseLists tests them and reports to the same host, which is
// why the host is handed to its own mouse object.
uint32_t GAUGE_CALL mouse_install_service(MouseRegion* list, GaugeHeader* gauge, void* image) {
  current().record(kServiceMouseInstall, {word(list), word(gauge), word(image)});
  current().mouse().install(current(), list, gauge, image);
  return 0;
}

uint32_t GAUGE_CALL mouse_register_service(MouseRegion* list, GaugeHeader* gauge) {
  current().record(kServiceMouseRegister, {word(list), word(gauge)});
  current().mouse().register_list(current(), list, gauge);
  return 0;
}

uint32_t GAUGE_CALL mouse_unregister_service(MouseRegion* list, GaugeHeader* gauge) {
  current().record(kServiceMouseUnregister, {word(list), word(gauge)});
  current().mouse().unregister(current(), list, gauge);
  return 0;
}

// Null is recorded and reported, then returns before the id is read. Otherwise the variable is
// refreshed first and its id noted after.
uint32_t GAUGE_CALL variable_lookup_service(HostVariable* variable) {
  current().record(kServiceVariableLookup, {word(variable)});
  if (variable == nullptr) {
    current().violation("variable lookup with a null variable");
    return 0;
  }
  current().refresh(variable);
  current().note_lookup(variable->id);
  return 0;
}

// A slot no gauge may call. Its arguments are unknown, so it takes none;
// the caller's stack is off by what it pushed, and the test fails anyway.
template <uint32_t Slot>
void GAUGE_CALL unlisted_slot() {
  // The slot number is a template argument because the call itself carries nothing that tells
  // which slot was used.
  current().record(Slot, {});
  current().violation("call of panel-service slot " + std::to_string(Slot) + ", which no gauge may use");
}

// Makes one function for each number in the sequence and stores it at that index, so slot 5 holds
// unlisted_slot<5> and reports itself as 5.
template <uint32_t... Slots>
void fill_unlisted(PanelServiceTable* table, std::integer_sequence<uint32_t, Slots...>) {
  ((table->slot[Slots] = unlisted_slot<Slots>), ...);
}

// The services have different parameter lists but share one table type. A caller has to cast the
// entry back to the service's own signature before calling it.
template <typename F>
PanelServiceEntry entry(F f) {
  return reinterpret_cast<PanelServiceEntry>(f);
}

}  // namespace

// The whole table is filled with violation slots first and the supported ones are then written
// over them; the other order would wipe out the services. A new service needs a line here and a
// name in slot_name.
void fill_service_table(PanelServiceTable* table) {
  fill_unlisted(table, std::make_integer_sequence<uint32_t, kPanelServiceSlotCount>());
  table->slot[kServiceElementQuery] = entry(query_service);
  table->slot[kServiceElementInstall] = entry(install_service);
  table->slot[kServiceElementInitialize] = entry(initialize_service);
  table->slot[kServiceElementUpdate] = entry(update_service);
  table->slot[kServiceElementGenerate] = entry(generate_service);
  table->slot[kServiceElementDraw] = entry(draw_service);
  table->slot[kServiceElementKill] = entry(kill_service);
  table->slot[kServiceMouseInstall] = entry(mouse_install_service);
  table->slot[kServiceMouseRegister] = entry(mouse_register_service);
  table->slot[kServiceMouseUnregister] = entry(mouse_unregister_service);
  table->slot[kServiceVariableLookup] = entry(variable_lookup_service);
}

// The number is appended in both cases, so slots that share the name "unlisted slot" can still be
// told apart.
std::string slot_name(uint32_t slot) {
  const char* name = "unlisted slot";
  switch (slot) {
    case kServiceElementQuery: name = "element-tree query"; break;
    case kServiceElementInstall: name = "element-tree install"; break;
    case kServiceElementInitialize: name = "element-tree initialize"; break;
    case kServiceElementUpdate: name = "element-tree update"; break;
    case kServiceElementGenerate: name = "element-tree generate"; break;
    case kServiceElementDraw: name = "element-tree draw"; break;
    case kServiceElementKill: name = "element-tree kill"; break;
    case kServiceMouseInstall: name = "mouse-list install"; break;
    case kServiceMouseRegister: name = "mouse-list register"; break;
    case kServiceMouseUnregister: name = "mouse-list unregister"; break;
    case kServiceVariableLookup: name = "variable lookup"; break;
  }
  return std::string(name) + " (" + std::to_string(slot) + ")";
}

}  // namespace host
