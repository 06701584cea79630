#include "mouse_lists.h"

#include "host.h"

namespace host {

void MouseLists::install(Host& host, MouseRegion* list, GaugeHeader* gauge, void* background_image) {
  (void)host;
  list_ = list;
  gauge_ = gauge;
  // The address points into the background's HostImage, at its size.
  const int32_t* size = static_cast<const int32_t*>(background_image);
  width_ = size ? size[0] : 0;
  height_ = size ? size[1] : 0;
}

void MouseLists::register_list(Host& host, MouseRegion* list, GaugeHeader* gauge) {
  if (list != list_ || gauge != gauge_) host.violation("mouse-list register of a list that was not installed");
  registered_ = true;
}

void MouseLists::unregister(Host& host, MouseRegion* list, GaugeHeader* gauge) {
  if (!registered_ || list != list_ || gauge != gauge_) {
    host.violation("mouse-list unregister of a list that is not registered");
  }
  registered_ = false;
}

MouseHit MouseLists::hit_test(int32_t, int32_t) const { return {}; }

MouseClick MouseLists::click(Host&, int32_t, int32_t) { return {}; }

}  // namespace host
