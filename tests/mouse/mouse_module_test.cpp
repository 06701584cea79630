// The real gauges with a mouse-region list, driven through the host: the
// exact service calls of their install and kill, and what their lists
// give under the mouse.

#include <windows.h>

#include <string>
#include <vector>

#include "gauge_fixture.h"

namespace {

using host::MouseHit;
using host::ServiceCall;

// A point of the gauge and what lies under it.
struct Spot {
  int32_t x, y;
  int32_t cursor;    // kNoCursor where no child is hit
  uint32_t help_id;  // of the innermost group holding the point
  uint32_t event_id; // what a click sends; 0 for none
  bool calls;        // a click calls the child's callback
};

struct MouseModule {
  const char* name;
  const char* path;
  std::vector<uint32_t> region_types;  // of the list, in order
  std::vector<Spot> spots;
};

void PrintTo(const MouseModule& m, std::ostream* os) { *os << m.name; }

constexpr int32_t N = kNoCursor;

std::vector<MouseModule> Modules() {
  std::vector<MouseModule> modules;
#ifdef MODULE_TIT
  // One group over the whole gauge, no child.
  modules.push_back({"tit", MODULE_TIT, {kMouseParent, kMouseEndParent, kMouseEndOfList},
                     {{0, 0, N, 42504, 0, false}, {100, 100, N, 42504, 0, false}, {-1, 0, N, 0, 0, false}}});
#endif
#ifdef MODULE_AIRSPEED
  // The knobs at (8, 143) and (142, 143), 32 by 32, split into halves of 16.
  modules.push_back({"airspeed", MODULE_AIRSPEED,
                     {kMouseParent, kMouseParent, kMouseChild, kMouseChild, kMouseEndParent, kMouseParent,
                      kMouseChild, kMouseChild, kMouseEndParent, kMouseEndParent, kMouseEndOfList},
                     {
                         {8, 143, 2, 42048, 65897, false},    {23, 174, 2, 42048, 65897, false},
                         {24, 143, 1, 42048, 65896, false},   {39, 174, 1, 42048, 65896, false},
                         {142, 143, 2, 42048, 0, true},       {157, 174, 2, 42048, 0, true},
                         {158, 143, 1, 42048, 0, true},       {173, 174, 1, 42048, 0, true},
                         {7, 160, N, 41993, 0, false},        {40, 160, N, 41993, 0, false},
                         {141, 160, N, 41993, 0, false},      {174, 160, N, 41993, 0, false},
                         {150, 142, N, 41993, 0, false},      {150, 175, N, 41993, 0, false},
                         {0, 0, N, 41993, 0, false},          {180, 180, N, 41993, 0, false},
                         {181, 180, N, 0, 0, false},          {90, 90, N, 41993, 0, false},
                     }});
#endif
  return modules;
}

class MouseModuleTest : public GaugeTest, public ::testing::WithParamInterface<MouseModule> {
 protected:
  void SetUp() override { Load(GetParam().path); }

  uint32_t Root() { return Word(host_.root()); }
  uint32_t Header() { return Word(host_.gauge()); }
  // The background's image field as the element-tree install left it, plus 4.
  uint32_t ImageAddress() {
    auto* background = reinterpret_cast<StaticImageElement*>(host_.root());
    return Word(background->image) + 4;
  }
  // The list the module handed to the mouse-list install.
  uint32_t ListArgument() {
    for (const ServiceCall& c : host_.calls())
      if (c.slot == kServiceMouseInstall && !c.args.empty()) return c.args[0];
    return 0;
  }
  bool InModuleImage(uint32_t address, size_t size) {
    auto* base = static_cast<uint8_t*>(host_.module_handle());
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    uint32_t begin = Word(base), end = begin + nt->OptionalHeader.SizeOfImage;
    return address >= begin && address + size <= end;
  }
};

TEST_P(MouseModuleTest, InstallAndKillMakeExactlyTheirServiceCalls) {
  uint32_t list = 0;
  for (uint32_t p : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
    host_.clear_calls();
    host_.install(p);
    ASSERT_TRUE(host_.installed());
    if (list == 0) list = ListArgument();
    EXPECT_EQ(host_.calls(), (std::vector<ServiceCall>{
                                 {kServiceElementInstall, {Root(), p}},
                                 {kServiceMouseInstall, {list, Header(), ImageAddress()}},
                                 {kServiceMouseRegister, {list, Header()}},
                             }))
        << "install parameter " << p;
    EXPECT_TRUE(host_.mouse().registered());

    host_.clear_calls();
    host_.kill();
    EXPECT_EQ(host_.calls(), (std::vector<ServiceCall>{
                                 {kServiceMouseUnregister, {list, Header()}},
                                 {kServiceElementKill, {Root()}},
                             }));
    EXPECT_FALSE(host_.mouse().registered());
  }
  // The list is the module's own static record, the same at every install.
  EXPECT_TRUE(InModuleImage(list, GetParam().region_types.size() * sizeof(MouseRegion)));
}

TEST_P(MouseModuleTest, ListHasItsShapeAndTheGaugeTheBackgroundsSize) {
  host_.install(0);
  const MouseRegion* list = host_.mouse().list();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(host_.mouse().well_formed());
  const auto& types = GetParam().region_types;
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(list[i].region_type, types[i]) << "list[" << i << "]";
  const host::ElementState& background = host_.elements()[0];
  EXPECT_EQ(host_.mouse().gauge_width(), background.bitmap.width);
  EXPECT_EQ(host_.mouse().gauge_height(), background.bitmap.height);
  host_.kill();
}

TEST_P(MouseModuleTest, PointsOfTheGaugeReachTheirRegions) {
  host_.install(0);
  std::vector<uint32_t> events;
  for (const Spot& s : GetParam().spots) {
    std::string where = "(" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")";
    MouseHit hit = host_.mouse().hit_test(s.x, s.y);
    EXPECT_EQ(hit.cursor, s.cursor) << where;
    EXPECT_EQ(hit.help_id, s.help_id) << where;
    host::MouseClick click = host_.mouse().click(host_, s.x, s.y);
    EXPECT_EQ(click.child != nullptr, s.cursor != kNoCursor) << where;
    EXPECT_EQ(click.called, s.calls) << where;
    if (click.called) EXPECT_EQ(click.result, 0u) << where;
    EXPECT_EQ(click.event_id, s.event_id) << where;
    if (s.event_id) events.push_back(s.event_id);
  }
  EXPECT_EQ(host_.mouse().events(), events);

  // Once killed, the gauge takes no clicks.
  host_.kill();
  for (const Spot& s : GetParam().spots) EXPECT_EQ(host_.mouse().click(host_, s.x, s.y).child, nullptr);
  EXPECT_EQ(host_.mouse().events(), events);
}

INSTANTIATE_TEST_SUITE_P(Gauges, MouseModuleTest, ::testing::ValuesIn(Modules()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
