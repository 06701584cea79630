// The host's side of a gauge's mouse-region list: install, register and
// unregister, and what a click at a point of the gauge reaches.

#ifndef HOST_MOUSE_LISTS_H
#define HOST_MOUSE_LISTS_H

#include <stdint.h>

#include <vector>

#include "../framework/gauge_records.h"

namespace host {

class Host;

// What lies under a point of the gauge.
struct MouseHit {
  const MouseRegion* child = nullptr;  // the clickable child under the point, if any
  uint32_t help_id = 0;                // help id of the innermost group holding the point
  int32_t cursor = kNoCursor;          // the child's cursor, else kNoCursor
};

// What a click did.
struct MouseClick {
  const MouseRegion* child = nullptr;  // the child clicked, if any
  uint32_t event_id = 0;               // the event sent, 0 for none
  bool called = false;                 // the child's callback was called
  uint32_t result = 0;                 // what the callback returned
};

class MouseLists {
 public:
  void install(Host& host, MouseRegion* list, GaugeHeader* gauge, void* background_image);
  void register_list(Host& host, MouseRegion* list, GaugeHeader* gauge);
  void unregister(Host& host, MouseRegion* list, GaugeHeader* gauge);

  // Points are in pixels of the gauge's background bitmap. Both need a
  // registered list; hit_test and click of an unregistered gauge hit nothing.
  MouseHit hit_test(int32_t x, int32_t y) const;
  MouseClick click(Host& host, int32_t x, int32_t y);
  // Every event a click has sent, in order.
  const std::vector<uint32_t>& events() const { return events_; }

  MouseRegion* list() const { return list_; }
  bool registered() const { return registered_; }
  int32_t gauge_width() const { return width_; }
  int32_t gauge_height() const { return height_; }

 private:
  MouseRegion* list_ = nullptr;
  GaugeHeader* gauge_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool registered_ = false;
  std::vector<uint32_t> events_;
};

}  // namespace host

#endif  // HOST_MOUSE_LISTS_H
