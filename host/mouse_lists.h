// The host's side of a gauge's mouse-region list: install, register and
// unregister, and what a click at a point of the gauge reaches.

#ifndef HOST_MOUSE_LISTS_H
#define HOST_MOUSE_LISTS_H

#include <stdint.h>

#include "../framework/gauge_records.h"

namespace host {

class Host;

class MouseLists {
 public:
  void install(Host& host, MouseRegion* list, GaugeHeader* gauge, void* background_image);
  void register_list(Host& host, MouseRegion* list, GaugeHeader* gauge);
  void unregister(Host& host, MouseRegion* list, GaugeHeader* gauge);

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
};

}  // namespace host

#endif  // HOST_MOUSE_LISTS_H
