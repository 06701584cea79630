// The host's side of a gauge's mouse-region list: install, register and
// unregister, and what a click at a point of the gauge reaches.
//
// Choices the host makes where the simulator's own behaviour is unknown:
// - Install checks the list's grammar (check_list) and reports each problem
//   as a violation. It keeps the list, the gauge header and the gauge's
//   size, read as two int32 (width, height) at the background image
//   address, until unregister. A list with grammar problems is kept but
//   hits nothing.
// - The order is install, register, unregister. A second install before
//   the unregister, a register before an install, an unregister of a list
//   that is not registered, and a register or unregister naming another
//   list or gauge than the installed one are violations.
// - Every child is taken as clickable: help ids sit on parents, so a child
//   that does nothing on a click would have no use.
// - Points and boxes are in pixels of the gauge's background bitmap, and a
//   box holds [x, x + width) by [y, y + height). A parent's box is in
//   background pixels, except that an all-zero box of an outermost parent
//   spans the whole gauge, (0, 0) to the installed size. A child's box
//   counts from the top-left corner of its own parent's box.
// - A group holds a point when its box holds it and its enclosing groups
//   hold it, and a child is reached only where its group holds the point
//   (so a child is clipped to its parents). The hit is the child of the
//   deepest group that reaches the point, the first in list order among
//   equals; the help id is that of the deepest group holding the point,
//   again the first in list order among equals, 0 if none holds it.
// - A click calls the hit child's callback as callback(0, 0) and keeps its
//   result, or records its event id; a click that reaches no child does
//   nothing. Nothing is hit while no list is registered.

#ifndef HOST_MOUSE_LISTS_H
#define HOST_MOUSE_LISTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../framework/gauge_records.h"

namespace host {

class Host;

// The most entries the grammar check reads before it gives up on a list
// whose end-of-list entry it has not met.
constexpr size_t kMaxMouseRegions = 1024;

// Problems of a mouse-region list's grammar, one line each, naming the
// entry as list[i] (its index in the array) with its region type and the
// field at fault; empty for a well-formed list. It reads at most
// kMaxMouseRegions entries and none outside readable memory, so a list
// without an end entry gives a message, never a crash or a hang.
std::vector<std::string> check_list(const MouseRegion* list);

// What lies under a point of the gauge.
struct MouseHit {
  const MouseRegion* child = nullptr;  // the clickable child under the point, if any
  uint32_t help_id = 0;                // help id of the innermost group holding the point
  int32_t cursor = kNoCursor;          // the child's cursor, else kNoCursor
  const MouseRegion* group = nullptr;  // parent entry of the innermost group holding the point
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

  // The installed list and gauge (null when none is installed), and the
  // gauge's size as the install read it.
  MouseRegion* list() const { return list_; }
  GaugeHeader* gauge() const { return gauge_; }
  bool registered() const { return registered_; }
  // True when the installed list passed the grammar check.
  bool well_formed() const { return well_formed_; }
  int32_t gauge_width() const { return width_; }
  int32_t gauge_height() const { return height_; }

 private:
  MouseRegion* list_ = nullptr;
  GaugeHeader* gauge_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool registered_ = false;
  bool well_formed_ = false;
  std::vector<uint32_t> events_;
};

}  // namespace host

#endif  // HOST_MOUSE_LISTS_H
