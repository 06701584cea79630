// The airspeed module loaded into the host, with its records found from
// the exports, its callbacks found from the records, and a view of the
// module's writable data for tests that check what a call changed.

#ifndef TESTS_AIRSPEED_FIXTURE_H
#define TESTS_AIRSPEED_FIXTURE_H

#include <windows.h>

#include <string.h>

#include <vector>

#include "gauge_fixture.h"
#include "recording_table.h"

namespace airspeed {

constexpr int32_t kPivotX = 90;
constexpr int32_t kPivotY = 89;

// The dial's calibration points: x, y and value in knots.
struct DialPoint {
  int32_t x, y;
  double value;
};
constexpr DialPoint kDial[13] = {
    {91, 15, 60.0},   {128, 26, 80.0},  {155, 51, 100.0}, {163, 89, 120.0}, {153, 124, 140.0},
    {129, 152, 160.0}, {108, 161, 180.0}, {85, 164, 200.0}, {36, 137, 300.0}, {22, 107, 400.0},
    {21, 73, 500.0},  {36, 45, 600.0},  {61, 25, 700.0},
};

// Points of the two knobs, in background pixels.
constexpr int32_t kKnobRow = 159;
constexpr int32_t kLeftKnobLeftHalf = 16;
constexpr int32_t kLeftKnobRightHalf = 31;
constexpr int32_t kBugDownColumn = 150;  // right knob, left half
constexpr int32_t kBugUpColumn = 165;    // right knob, right half

// A run of bytes of the loaded module's writable sections.
struct ModuleBytes {
  uintptr_t address;
  std::vector<uint8_t> bytes;
};

// The module's writable sections as they are now, read through its own
// section table.
inline std::vector<ModuleBytes> SnapshotWritable(void* module) {
  std::vector<ModuleBytes> out;
  auto* base = static_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
    uint8_t* start = base + section->VirtualAddress;
    size_t size = section->Misc.VirtualSize;
    out.push_back({reinterpret_cast<uintptr_t>(start), std::vector<uint8_t>(start, start + size)});
  }
  return out;
}

// Addresses of the bytes that differ between two snapshots of one module.
inline std::vector<uintptr_t> ChangedBytes(const std::vector<ModuleBytes>& before,
                                           const std::vector<ModuleBytes>& after) {
  std::vector<uintptr_t> changed;
  for (size_t s = 0; s < before.size() && s < after.size(); ++s) {
    for (size_t i = 0; i < before[s].bytes.size(); ++i) {
      if (before[s].bytes[i] != after[s].bytes[i]) changed.push_back(before[s].address + i);
    }
  }
  return changed;
}

// A byte range [begin, begin + size) of module memory.
struct Range {
  uintptr_t begin;
  size_t size;
  bool holds(uintptr_t a) const { return a >= begin && a < begin + size; }
};

inline Range RangeOf(const void* p, size_t size) { return {reinterpret_cast<uintptr_t>(p), size}; }

class AirspeedTest : public GaugeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Load(MODULE_AIRSPEED));
    ElementHeader* chain[5] = {host_.root()};
    for (int i = 1; i < 5; ++i) {
      ASSERT_NE(chain[i - 1], nullptr);
      ASSERT_NE(chain[i - 1]->next_list, nullptr) << "element " << i << " of the chain has no next list";
      chain[i] = chain[i - 1]->next_list[0];
      ASSERT_NE(chain[i], nullptr);
    }
    background_ = reinterpret_cast<StaticImageElement*>(chain[0]);
    readout_ = reinterpret_cast<StringElement*>(chain[1]);
    main_ = reinterpret_cast<NeedleElement*>(chain[2]);
    yellow_ = reinterpret_cast<NeedleElement*>(chain[3]);
    orange_ = reinterpret_cast<NeedleElement*>(chain[4]);
    ASSERT_NE(main_->value_callback, nullptr);
    ASSERT_NE(yellow_->value_callback, nullptr);
    ASSERT_NE(readout_->value_callback, nullptr);
    clamp_dial_ = main_->value_callback;
    clamp_bug_ = yellow_->value_callback;
    mach_readout_ = readout_->value_callback;
    ASSERT_NO_FATAL_FAILURE(FindMouseList());
  }

  // The list the gauge's install hands to the mouse-list install, seen
  // through a recording table so that nothing acts on the records.
  void FindMouseList() {
    PanelServiceTable table = recording::Table();
    void* services = host_.import_table()->panel_services.pointer;
    host_.import_table()->panel_services.pointer = &table;
    recording::calls.clear();
    host_.gauge()->routines.install(0);
    host_.import_table()->panel_services.pointer = services;
    ASSERT_EQ(recording::calls.size(), 3u);
    ASSERT_EQ(recording::calls[1].slot, 32u);
    list_ = reinterpret_cast<MouseRegion*>(uintptr_t(recording::calls[1].args[0]));
    ASSERT_NE(list_, nullptr);
    bug_down_ = list_[6].callback;
    bug_up_ = list_[7].callback;
    ASSERT_NE(bug_down_, nullptr);
    ASSERT_NE(bug_up_, nullptr);
  }

  std::vector<ModuleBytes> Snapshot() { return SnapshotWritable(host_.module_handle()); }

  double ClampBug() { return clamp_bug_(&yellow_->variable); }
  void BugUp() { EXPECT_EQ(bug_up_(0, 0), 0u); }
  void BugDown() { EXPECT_EQ(bug_down_(0, 0), 0u); }

  // Finds the speed bug among the module's bytes by what the right knob
  // does: `current` is the value the bug holds now, and one click up must
  // change exactly the eight bytes that held it to `current` + 5. A click
  // down puts it back. Fails the test unless exactly one place fits.
  double* LocateSpeedBug(double current) {
    std::vector<ModuleBytes> before = Snapshot();
    BugUp();
    std::vector<ModuleBytes> after = Snapshot();
    BugDown();
    std::vector<uintptr_t> changed = ChangedBytes(before, after);
    if (changed.empty()) {
      ADD_FAILURE() << "a click up changed no byte of the module";
      return nullptr;
    }
    const double raised = current + 5.0;
    std::vector<double*> places;
    for (size_t s = 0; s < before.size(); ++s) {
      const std::vector<uint8_t>& b = before[s].bytes;
      for (size_t i = 0; i + sizeof(double) <= b.size(); ++i) {
        if (memcmp(&b[i], &current, sizeof current) != 0) continue;
        if (memcmp(&after[s].bytes[i], &raised, sizeof raised) != 0) continue;
        Range range{before[s].address + i, sizeof(double)};
        bool covers = true;
        for (uintptr_t a : changed) covers = covers && range.holds(a);
        if (covers) places.push_back(reinterpret_cast<double*>(range.begin));
      }
    }
    if (places.size() != 1) {
      ADD_FAILURE() << "the speed bug holding " << current << " fits " << places.size()
                    << " places of the module's data; a click up changed " << changed.size() << " bytes";
      return nullptr;
    }
    return places[0];
  }

  // Clicks the bug from the value it holds to `target` (both multiples of
  // 5), straight through the knob's callbacks.
  void StepBugTo(const double* bug, double target) {
    for (int guard = 0; *bug != target && guard < 10000; ++guard) {
      if (*bug < target) BugUp(); else BugDown();
    }
    ASSERT_EQ(*bug, target);
  }

  NeedleElement* needles(int i) const { return i == 0 ? main_ : i == 1 ? yellow_ : orange_; }

  StaticImageElement* background_ = nullptr;
  StringElement* readout_ = nullptr;
  NeedleElement* main_ = nullptr;
  NeedleElement* yellow_ = nullptr;
  NeedleElement* orange_ = nullptr;
  MouseRegion* list_ = nullptr;
  NeedleValueCallback clamp_dial_ = nullptr;
  NeedleValueCallback clamp_bug_ = nullptr;
  StringValueCallback mach_readout_ = nullptr;
  MouseCallback bug_down_ = nullptr;
  MouseCallback bug_up_ = nullptr;
};

}  // namespace airspeed

#endif  // TESTS_AIRSPEED_FIXTURE_H
