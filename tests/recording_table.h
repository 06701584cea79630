// A panel-service table of the test's own, which only records the calls
// made through it; used in place of the host's to see exactly what a
// routine passes on, without any service acting on it.

#ifndef TESTS_RECORDING_TABLE_H
#define TESTS_RECORDING_TABLE_H

#include <utility>
#include <vector>

#include "host.h"

namespace recording {

inline std::vector<host::ServiceCall> calls;

inline uint32_t W(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

template <uint32_t Slot>
uint32_t GAUGE_CALL one(uint32_t a) {
  calls.push_back({Slot, {a}});
  return 0xBAD0BAD0;  // a result no routine may pass on
}
template <uint32_t Slot>
uint32_t GAUGE_CALL two(uint32_t a, uint32_t b) {
  calls.push_back({Slot, {a, b}});
  return 0xBAD0BAD0;
}
template <uint32_t Slot>
uint32_t GAUGE_CALL three(uint32_t a, uint32_t b, uint32_t c) {
  calls.push_back({Slot, {a, b, c}});
  return 0xBAD0BAD0;
}

template <typename F>
PanelServiceEntry E(F f) { return reinterpret_cast<PanelServiceEntry>(f); }

// The table; slots no gauge may use stay null, so calling one crashes the
// test rather than passing unnoticed.
inline PanelServiceTable Table() {
  PanelServiceTable t{};
  t.slot[24] = E(one<24>);
  t.slot[25] = E(two<25>);
  t.slot[26] = E(one<26>);
  t.slot[27] = E(one<27>);
  t.slot[28] = E(two<28>);
  t.slot[29] = E(one<29>);
  t.slot[31] = E(one<31>);
  t.slot[32] = E(three<32>);
  t.slot[33] = E(two<33>);
  t.slot[34] = E(two<34>);
  t.slot[40] = E(one<40>);
  return t;
}

}  // namespace recording

#endif  // TESTS_RECORDING_TABLE_H
