/*
 * Checks a gauge's mouse-region list, follows its install, register and unregister, and finds what
 * a point or click reaches in it. Install runs the grammar check and keeps the addresses and the
 * gauge's size; hit testing then walks the list itself, relying on that check for an end entry.
 * Misuse goes to the host as violations, and the calls carry on or return without throwing. A
 * click either enters the child's callback or adds an event id to a log that outlives the
 * installed list.
 */
#include "mouse_lists.h"

#include <windows.h>

#include <stdio.h>

#include "host.h"

namespace host {

namespace {

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}

// Addresses are shown as 32 bits, the pointer size of the modules the host loads.
std::string hex(const void* p) { return hex(uint32_t(reinterpret_cast<uintptr_t>(p))); }

// An unknown type needs a name too, because the entry's label is built before its type is checked.
const char* type_name(uint32_t type) {
  switch (type) {
    case kMouseEndOfList: return "end of list";
    case kMouseParent: return "parent";
    case kMouseChild: return "child";
    case kMouseEndParent: return "end parent";
  }
  return "unknown type";
}

// Whether memory may be read, by what Windows says of its pages. A list
// without an end entry runs on into whatever follows it, so each entry is
// looked at here before it is read. The last readable region is kept, so
// a list costs a page query or two, not one per entry.
class ReadableMemory {
 public:
  // Walks the range region by region, so an entry that straddles two regions needs both to be
  // readable. An empty range is covered.
  bool covers(const void* p, size_t n) {
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t end = at + n;
    // A range that wraps past the top of the address space is refused; the loop below would
    // otherwise not run and report it as covered.
    if (end < at) return false;
    while (at < end) {
      // Inside the cached region: jump to its end, and query Windows again only if the range goes
      // on beyond it.
      if (at >= begin_ && at < end_) {
        at = end_;
        continue;
      }
      MEMORY_BASIC_INFORMATION info;
      if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) return false;
      // Guard pages count as unreadable even when their base protection allows reads, since
      // touching one raises an exception.
      if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
      const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                             PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
      if ((info.Protect & readable) == 0) return false;
      begin_ = reinterpret_cast<uintptr_t>(info.BaseAddress);
      end_ = begin_ + info.RegionSize;
    }
    return true;
  }

 private:
  uintptr_t begin_ = 0;
  uintptr_t end_ = 0;
};

bool zero_box(const MouseRegion& e) {
  return e.box_x == 0 && e.box_y == 0 && e.box_width == 0 && e.box_height == 0;
}

// Half-open: [x, x + width) by [y, y + height).
bool box_holds(int64_t x, int64_t y, int64_t w, int64_t h, int32_t px, int32_t py) {
  // The sums are made in 64 bits, so a position plus a width taken from 32-bit fields cannot
  // overflow. A zero or negative width or height holds no point.
  return px >= x && px < x + w && py >= y && py < y + h;
}

}  // namespace

// Goes through the entries once, keeping a stack of open groups. Field problems are gathered and
// the walk continues; a null list, unreadable memory, an unknown type or the entry limit stops it,
// as nothing after that point can be relied on.
std::vector<std::string> check_list(const MouseRegion* list) {
  std::vector<std::string> problems;
  if (!list) {
    problems.push_back("the mouse-region list is null");
    return problems;
  }
  ReadableMemory memory;
  std::vector<size_t> open;  // indices of the parents of the open groups, outermost first
  for (size_t i = 0;; ++i) {
    std::string name = "list[" + std::to_string(i) + "]";
    // Tested before the entry is touched, so index kMaxMouseRegions itself is not read.
    if (i == kMaxMouseRegions) {
      problems.push_back("no end-of-list entry within the first " + std::to_string(kMaxMouseRegions) +
                         " entries of the list");
      break;
    }
    const MouseRegion* entry = list + i;
    if (!memory.covers(entry, sizeof *entry)) {
      problems.push_back(name + " at " + hex(entry) +
                         " is not readable memory: the list ends there without an end-of-list entry");
      break;
    }
    const MouseRegion& e = *entry;
    name += std::string(" (") + type_name(e.region_type) + ")";
    auto report = [&](const std::string& what) { problems.push_back(name + ": " + what); };

    // The types run from 0 to kMouseEndParent, so one comparison finds the unknown ones.
    if (e.region_type > kMouseEndParent) {
      report("region type " + std::to_string(e.region_type) +
             " is none of 0 end of list, 1 parent, 2 child, 3 end parent; the check stops here");
      break;
    }

    if (e.region_type == kMouseChild) {
      if (open.empty()) report("stands outside any group");
      if (e.mouse_flags != kMouseClickFlags)
        report("mouse flags are " + hex(e.mouse_flags) + ", a clickable child carries " + hex(kMouseClickFlags));
      if (e.cursor == kNoCursor) report("cursor is -1, a clickable child carries a cursor");
      // A child needs exactly one of the two: click would take the callback and ignore the event
      // id, or with neither would have nothing to send.
      if (e.event_id != 0 && e.callback != nullptr)
        report("carries both event id " + std::to_string(e.event_id) + " and a callback; it takes one of them");
      if (e.event_id == 0 && e.callback == nullptr) report("carries neither an event id nor a callback");
      if (e.help_id != 0) report("help id is " + std::to_string(e.help_id) + ", a child carries 0");
    } else {
      // Parents, end parents and the end of the list are no click targets.
      if (e.cursor != kNoCursor) report("cursor is " + std::to_string(e.cursor) + ", it must be -1");
      if (e.mouse_flags != 0) report("mouse flags are " + hex(e.mouse_flags) + ", they must be 0");
      if (e.event_id != 0) report("event id is " + std::to_string(e.event_id) + ", it must be 0");
      if (e.callback != nullptr) report("callback is " + hex(reinterpret_cast<const void*>(e.callback)) +
                                        ", it must be null");
    }
    if (e.region_type == kMouseEndParent || e.region_type == kMouseEndOfList) {
      if (!zero_box(e))
        report("box is (" + std::to_string(e.box_x) + ", " + std::to_string(e.box_y) + ", " +
               std::to_string(e.box_width) + ", " + std::to_string(e.box_height) + "), it must be all zero");
      if (e.help_id != 0) report("help id is " + std::to_string(e.help_id) + ", it must be 0");
    }
    if (e.data != 0) report("data is " + hex(e.data) + ", it must be 0");

    if (e.region_type == kMouseParent) {
      open.push_back(i);
    } else if (e.region_type == kMouseEndParent) {
      // A surplus end parent is reported without popping, since pop_back on an empty vector is
      // undefined.
      if (open.empty())
        report("closes no group: no group is open");
      else
        open.pop_back();
    } else if (e.region_type == kMouseEndOfList) {
      if (!open.empty()) {
        std::string parents;
        // Lists the open parents from the outermost in, for example "list[0], list[3]" when the
        // group at 3 was opened inside the one at 0.
        for (size_t k : open) parents += (parents.empty() ? "list[" : ", list[") + std::to_string(k) + "]";
        report(std::to_string(open.size()) + (open.size() == 1 ? " group is" : " groups are") +
               " still open, opened by " + parents);
      }
      break;
    }
  }
  return problems;
}

// Replaces whatever was installed, even after reporting that it was still there. Only addresses
// are kept, so the caller's list must stay readable and unchanged until it is unregistered.
void MouseLists::install(Host& host, MouseRegion* list, GaugeHeader* gauge, void* background_image) {
  if (list_) {
    host.violation("mouse-list install of " + hex(list) + " while list " + hex(list_) +
                   " is still installed: it was never unregistered");
  }
  // The old state is cleared before the null checks, so a refused install leaves nothing
  // installed. The event log is kept.
  list_ = nullptr;
  gauge_ = nullptr;
  width_ = height_ = 0;
  registered_ = false;
  well_formed_ = false;
  if (!list) host.violation("mouse-list install with a null list");
  if (!gauge) host.violation("mouse-list install with a null gauge header");
  if (!list || !gauge) return;

  std::vector<std::string> problems = check_list(list);
  for (const std::string& problem : problems) host.violation("mouse-list install: " + problem);
  // Depends on the list's grammar alone. A bad image address is reported below but does not stop
  // hit testing.
  well_formed_ = problems.empty();

  // The address is 4 bytes into the background's image record, at the
  // gauge's width and height.
  ReadableMemory memory;
  if (!background_image) {
    host.violation("mouse-list install with a null background image address");
  } else if (!memory.covers(background_image, 2 * sizeof(int32_t))) {
    // The size stays 0 by 0 here, so an outermost parent with an all-zero box holds no point,
    // while parents with a box of their own still work.
    host.violation("mouse-list install: the background image address " + hex(background_image) +
                   " is not readable memory");
  } else {
    const int32_t* size = static_cast<const int32_t*>(background_image);
    width_ = size[0];
    height_ = size[1];
    if (width_ <= 0 || height_ <= 0) {
      host.violation("mouse-list install: the background image address " + hex(background_image) +
                     " gives a gauge size of " + std::to_string(width_) + " by " + std::to_string(height_));
    }
  }
  // For the host's own gauge the address must be the one its element-tree
  // install has just set up for the root background.
  if (gauge == host.gauge() && background_image) {
    // Element 0 is the root; its image record is what the address is compared with. A mismatch is
    // reported, and the install still goes through.
    const auto& elements = host.elements();
    const HostImage* image = elements.empty() ? nullptr : elements[0].image.get();
    if (!image) {
      host.violation("mouse-list install before the gauge's element tree is installed");
    } else if (background_image != &image->width) {
      host.violation("mouse-list install: the background image address " + hex(background_image) +
                     " is not 4 bytes past the background's image record " + hex(image));
    }
  }
  list_ = list;
  gauge_ = gauge;
}

// A call that names another list or gauge changes nothing, so the installed pair stays as it was.
void MouseLists::register_list(Host& host, MouseRegion* list, GaugeHeader* gauge) {
  if (!list_) {
    host.violation("mouse-list register of " + hex(list) + " before any install");
    return;
  }
  if (list != list_ || gauge != gauge_) {
    host.violation("mouse-list register of list " + hex(list) + ", gauge " + hex(gauge) +
                   ", which are not the installed list " + hex(list_) + ", gauge " + hex(gauge_));
    return;
  }
  // A second register is reported and otherwise has no effect.
  if (registered_) host.violation("mouse-list register of list " + hex(list) + ", which is already registered");
  registered_ = true;
}

void MouseLists::unregister(Host& host, MouseRegion* list, GaugeHeader* gauge) {
  if (!list_) {
    host.violation("mouse-list unregister of " + hex(list) + " when no list is registered");
    return;
  }
  if (list != list_ || gauge != gauge_) {
    host.violation("mouse-list unregister of list " + hex(list) + ", gauge " + hex(gauge) +
                   ", which are not the installed list " + hex(list_) + ", gauge " + hex(gauge_));
    return;
  }
  // Reported, but the list is still removed, so the next install does not also complain about a
  // list left behind.
  if (!registered_) {
    host.violation("mouse-list unregister of list " + hex(list) + ", which was installed but never registered");
  }
  list_ = nullptr;
  gauge_ = nullptr;
  width_ = height_ = 0;
  registered_ = false;
  well_formed_ = false;
}

// One pass in list order with a stack of open groups. The group and the child are chosen
// separately, so a point can have a help id without a child under it.
MouseHit MouseLists::hit_test(int32_t x, int32_t y) const {
  MouseHit hit;
  // Without the grammar check's word that an end entry exists, the loop below could run off the
  // list.
  if (!registered_ || !well_formed_) return hit;
  struct Group {
    int64_t x, y, w, h;
    bool holds;  // this group and every group around it hold the point
  };
  std::vector<Group> open;
  // Depths count from 1 for an outermost group, so 0 means nothing found yet. The strict
  // comparisons below keep the first entry among equals.
  size_t child_depth = 0;  // depth of the group of the best child so far
  size_t group_depth = 0;  // depth of the deepest group holding the point so far
  // The check has seen the end entry, within kMaxMouseRegions entries; the
  // walk still never looks past the ends of its own stack.
  for (const MouseRegion* e = list_; e->region_type != kMouseEndOfList; ++e) {
    if (e->region_type == kMouseParent) {
      Group g{e->box_x, e->box_y, e->box_width, e->box_height, false};
      // Only an outermost parent gets the whole gauge. An all-zero box further in keeps zero width
      // and so holds nothing.
      if (open.empty() && zero_box(*e)) g = {0, 0, width_, height_, false};
      // A nested parent's box is tested where it stands, without adding the outer parent's corner;
      // the outer groups count through holds.
      g.holds = (open.empty() || open.back().holds) && box_holds(g.x, g.y, g.w, g.h, x, y);
      open.push_back(g);
      if (g.holds && open.size() > group_depth) {
        group_depth = open.size();
        hit.help_id = e->help_id;
        hit.group = e;
      }
    } else if (e->region_type == kMouseChild && !open.empty()) {
      const Group& g = open.back();
      // The child's box is moved by its parent's corner: a parent at (10, 20) and a child box of
      // (5, 5, 10, 10) cover x 15 to 24 and y 25 to 34.
      if (g.holds && open.size() > child_depth &&
          box_holds(g.x + e->box_x, g.y + e->box_y, e->box_width, e->box_height, x, y)) {
        child_depth = open.size();
        hit.child = e;
        hit.cursor = e->cursor;
      }
    } else if (e->region_type == kMouseEndParent && !open.empty()) {
      open.pop_back();
    }
  }
  return hit;
}

MouseClick MouseLists::click(Host& host, int32_t x, int32_t y) {
  MouseClick click;
  MouseHit hit = hit_test(x, y);
  if (!hit.child) return click;
  click.child = hit.child;
  if (hit.child->callback) {
    // Panel services called from the callback go to the active host, so this host is activated
    // first.
    host.activate();
    // The child's index is worked out before the call, while list_ still points at the list; the
    // callback may reach the unregister service, which clears it.
    host.enter(Routine::kMouseCallback, int(hit.child - list_));
    click.result = hit.child->callback(0, 0);
    host.leave();
    click.called = true;
  } else {
    click.event_id = hit.child->event_id;
    // In a list that passed the check, a child without a callback has a nonzero event id, so no 0
    // is logged here.
    events_.push_back(click.event_id);
  }
  return click;
}

}  // namespace host
