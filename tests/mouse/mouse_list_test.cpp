// The host's mouse-list services on lists made here: the grammar check at
// install, the install/register/unregister order, and hit testing through
// nested groups. The services are called through the host's own panel-
// service table, as a module calls them.

#include <windows.h>

#include <string>
#include <vector>

#include "gauge_fixture.h"

namespace {

using host::check_list;
using host::MouseClick;
using host::MouseHit;

constexpr uint32_t kFlags = kMouseClickFlags;

// Entries, with the fields a well-formed list gives them.
MouseRegion Parent(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t help) {
  return {kMouseParent, x, y, w, h, kNoCursor, help, 0, 0, nullptr, 0};
}
MouseRegion Child(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cursor, uint32_t event,
                  MouseCallback callback = nullptr) {
  return {kMouseChild, x, y, w, h, cursor, 0, kFlags, event, callback, 0};
}
MouseRegion EndParent() { return {kMouseEndParent, 0, 0, 0, 0, kNoCursor, 0, 0, 0, nullptr, 0}; }
MouseRegion EndOfList() { return {kMouseEndOfList, 0, 0, 0, 0, kNoCursor, 0, 0, 0, nullptr, 0}; }

template <typename F>
MouseRegion With(MouseRegion e, F change) {
  change(e);
  return e;
}

// A mouse callback that counts its calls and keeps its arguments.
int g_calls = 0;
uint32_t g_args[2] = {};
uint32_t GAUGE_CALL Counting(uint32_t a, uint32_t b) {
  ++g_calls;
  g_args[0] = a;
  g_args[1] = b;
  return 0x1234;
}

// What a module hands over as the background image address: the record's
// width and height, 4 bytes into it.
struct SizeRecord {
  uint32_t signature;
  int32_t width;
  int32_t height;
};

class MouseListTest : public GaugeTest {
 protected:
  void Install(MouseRegion* list, GaugeHeader* gauge, void* image) {
    Service<MouseListInstallService>(kServiceMouseInstall)(list, gauge, image);
  }
  void Register(MouseRegion* list, GaugeHeader* gauge) {
    Service<MouseListService>(kServiceMouseRegister)(list, gauge);
  }
  void Unregister(MouseRegion* list, GaugeHeader* gauge) {
    Service<MouseListService>(kServiceMouseUnregister)(list, gauge);
  }
  void InstallAndRegister(MouseRegion* list) {
    Install(list, &gauge_, &size_.width);
    Register(list, &gauge_);
  }
  template <typename S>
  S Service(uint32_t slot) {
    host_.activate();
    return reinterpret_cast<S>(host_.service_table()->slot[slot]);
  }
  // The violations so far, which the fixture would fail on; cleared.
  std::vector<std::string> TakeViolations() {
    std::vector<std::string> v = host_.violations();
    host_.clear_violations();
    return v;
  }

  GaugeHeader gauge_{};
  SizeRecord size_{0, 200, 180};
};

// --- Grammar ---------------------------------------------------------------

struct GrammarCase {
  const char* name;
  std::vector<MouseRegion> list;
  std::vector<std::string> problems;
};

void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

const MouseRegion kKnobLeft = Child(0, 0, 16, 32, 2, 65897);

const GrammarCase kGrammarCases[] = {
    {"well_formed_nested",
     {Parent(0, 0, 0, 0, 41993), Parent(8, 143, 32, 32, 42048), kKnobLeft, Child(16, 0, 16, 32, 1, 0, Counting),
      EndParent(), EndParent(), EndOfList()},
     {}},
    {"well_formed_group_without_children", {Parent(0, 0, 0, 0, 42504), EndParent(), EndOfList()}, {}},
    {"group_left_open",
     {Parent(0, 0, 0, 0, 1), Parent(8, 8, 4, 4, 2), kKnobLeft, EndParent(), EndOfList()},
     {"list[4] (end of list): 1 group is still open, opened by list[0]"}},
    {"two_groups_left_open",
     {Parent(0, 0, 0, 0, 1), Parent(8, 8, 4, 4, 2), EndOfList()},
     {"list[2] (end of list): 2 groups are still open, opened by list[0], list[1]"}},
    {"end_parent_before_any_parent",
     {EndParent(), Parent(0, 0, 0, 0, 1), EndParent(), EndOfList()},
     {"list[0] (end parent): closes no group: no group is open"}},
    {"end_parent_once_too_often",
     {Parent(0, 0, 0, 0, 1), EndParent(), EndParent(), EndOfList()},
     {"list[2] (end parent): closes no group: no group is open"}},
    {"child_outside_any_group",
     {kKnobLeft, Parent(0, 0, 0, 0, 1), EndParent(), EndOfList()},
     {"list[0] (child): stands outside any group"}},
    {"child_with_event_and_callback",
     {Parent(0, 0, 0, 0, 1), Child(0, 0, 16, 32, 2, 65897, Counting), EndParent(), EndOfList()},
     {"list[1] (child): carries both event id 65897 and a callback; it takes one of them"}},
    {"child_with_neither_event_nor_callback",
     {Parent(0, 0, 0, 0, 1), Child(0, 0, 16, 32, 2, 0), EndParent(), EndOfList()},
     {"list[1] (child): carries neither an event id nor a callback"}},
    {"child_without_flags",
     {Parent(0, 0, 0, 0, 1), With(kKnobLeft, [](MouseRegion& e) { e.mouse_flags = 0; }), EndParent(), EndOfList()},
     {"list[1] (child): mouse flags are 0x00000000, a clickable child carries 0x20200000"}},
    {"child_with_one_flag_bit",
     {Parent(0, 0, 0, 0, 1), With(kKnobLeft, [](MouseRegion& e) { e.mouse_flags = 0x00200000; }), EndParent(),
      EndOfList()},
     {"list[1] (child): mouse flags are 0x00200000, a clickable child carries 0x20200000"}},
    {"child_without_cursor",
     {Parent(0, 0, 0, 0, 1), With(kKnobLeft, [](MouseRegion& e) { e.cursor = kNoCursor; }), EndParent(),
      EndOfList()},
     {"list[1] (child): cursor is -1, a clickable child carries a cursor"}},
    {"child_with_help_id",
     {Parent(0, 0, 0, 0, 1), With(kKnobLeft, [](MouseRegion& e) { e.help_id = 7; }), EndParent(), EndOfList()},
     {"list[1] (child): help id is 7, a child carries 0"}},
    {"parent_with_cursor_flags_event_and_callback",
     {With(Parent(0, 0, 0, 0, 1),
           [](MouseRegion& e) {
             e.cursor = 1;
             e.mouse_flags = kFlags;
             e.event_id = 5;
           }),
      EndParent(), With(EndOfList(), [](MouseRegion& e) { e.callback = Counting; })},
     {"list[0] (parent): cursor is 1, it must be -1", "list[0] (parent): mouse flags are 0x20200000, they must be 0",
      "list[0] (parent): event id is 5, it must be 0", "list[2] (end of list): callback is " /* + address */}},
    {"end_parent_with_box_and_help_id",
     {Parent(0, 0, 0, 0, 1), With(EndParent(), [](MouseRegion& e) { e.box_width = 32; }),
      With(EndOfList(), [](MouseRegion& e) { e.help_id = 3; })},
     {"list[1] (end parent): box is (0, 0, 32, 0), it must be all zero", "list[2] (end of list): help id is 3, it must be 0"}},
    {"end_of_list_with_cursor_and_data",
     {Parent(0, 0, 0, 0, 1), EndParent(), With(EndOfList(), [](MouseRegion& e) { e.cursor = 2; e.data = 9; })},
     {"list[2] (end of list): cursor is 2, it must be -1", "list[2] (end of list): data is 0x00000009, it must be 0"}},
    {"unknown_region_type",
     {Parent(0, 0, 0, 0, 1), With(EndParent(), [](MouseRegion& e) { e.region_type = 7; }), EndParent(), EndOfList()},
     {"list[1] (unknown type): region type 7 is none of 0 end of list, 1 parent, 2 child, 3 end parent; the check "
      "stops here"}},
};

class GrammarTest : public MouseListTest, public ::testing::WithParamInterface<GrammarCase> {};

// Checks `got` against `want`, where a wanted line ending in "is " stands
// for a message that goes on with an address.
void ExpectProblems(const std::vector<std::string>& got, const std::vector<std::string>& want,
                    const std::string& prefix = "") {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < want.size(); ++i) {
    std::string w = prefix + want[i];
    if (w.size() > 3 && w.compare(w.size() - 3, 3, "is ") == 0)
      EXPECT_EQ(got[i].substr(0, w.size()), w);
    else
      EXPECT_EQ(got[i], w);
  }
}

TEST_P(GrammarTest, CheckNamesEachProblem) {
  std::vector<MouseRegion> list = GetParam().list;
  ExpectProblems(check_list(list.data()), GetParam().problems);
}

TEST_P(GrammarTest, InstallReportsTheProblemsAndAMalformedListHitsNothing) {
  std::vector<MouseRegion> list = GetParam().list;
  InstallAndRegister(list.data());
  ExpectProblems(TakeViolations(), GetParam().problems, "mouse-list install: ");
  EXPECT_EQ(host_.mouse().well_formed(), GetParam().problems.empty());
  // The whole gauge, corner to corner and the knob area.
  for (int32_t y = 0; y < size_.height; y += 7) {
    for (int32_t x = 0; x < size_.width; x += 7) {
      MouseHit hit = host_.mouse().hit_test(x, y);
      if (!GetParam().problems.empty()) EXPECT_EQ(hit.group, nullptr) << x << "," << y;
      host_.mouse().click(host_, x, y);
    }
  }
  Unregister(list.data(), &gauge_);
  EXPECT_EQ(host_.violations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lists, GrammarTest, ::testing::ValuesIn(kGrammarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A list that runs into memory that cannot be read, without an end entry:
// the check stops at the first entry past the readable page.
TEST_F(MouseListTest, ListRunningIntoUnreadableMemoryIsReportedNotRead) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
  const MouseRegion entries[] = {Parent(0, 0, 0, 0, 1), kKnobLeft, EndParent()};
  auto* list = reinterpret_cast<MouseRegion*>(pages + page - sizeof entries);
  memcpy(list, entries, sizeof entries);

  std::vector<std::string> problems = check_list(list);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].substr(0, 10), "list[3] at");
  EXPECT_NE(problems[0].find("is not readable memory: the list ends there without an end-of-list entry"),
            std::string::npos)
      << problems[0];

  InstallAndRegister(list);
  EXPECT_EQ(TakeViolations(), std::vector<std::string>{"mouse-list install: " + problems[0]});
  EXPECT_EQ(host_.mouse().hit_test(5, 5).group, nullptr);
  Unregister(list, &gauge_);
  VirtualFree(pages, 0, MEM_RELEASE);
}

// A readable list that never ends: the scan stops at its bound.
TEST_F(MouseListTest, ListWithoutEndWithinTheBoundIsReported) {
  std::vector<MouseRegion> list(host::kMaxMouseRegions + 100, kKnobLeft);
  list[0] = Parent(0, 0, 0, 0, 1);
  EXPECT_EQ(check_list(list.data()),
            std::vector<std::string>{"no end-of-list entry within the first 1024 entries of the list"});
}

TEST_F(MouseListTest, NullListOrGaugeIsReported) {
  MouseRegion list[] = {Parent(0, 0, 0, 0, 1), EndParent(), EndOfList()};
  EXPECT_EQ(check_list(nullptr), std::vector<std::string>{"the mouse-region list is null"});

  Install(nullptr, &gauge_, &size_.width);
  EXPECT_EQ(TakeViolations(), std::vector<std::string>{"mouse-list install with a null list"});
  Install(list, nullptr, &size_.width);
  EXPECT_EQ(TakeViolations(), std::vector<std::string>{"mouse-list install with a null gauge header"});
  Install(list, &gauge_, nullptr);
  EXPECT_EQ(TakeViolations(), std::vector<std::string>{"mouse-list install with a null background image address"});
}

// --- Order of install, register and unregister -------------------------------

enum Step { kInstall, kRegister, kUnregister, kRegisterOther, kUnregisterOther, kRegisterOtherGauge };

struct OrderCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<const char*> violations;  // the start of each violation, in order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

const OrderCase kOrderCases[] = {
    {"install_register_unregister_twice",
     {kInstall, kRegister, kUnregister, kInstall, kRegister, kUnregister},
     {}},
    {"second_install_without_unregister",
     {kInstall, kRegister, kInstall, kRegister, kUnregister},
     {"mouse-list install of 0x"}},
    {"register_before_install", {kRegister}, {"mouse-list register of 0x"}},
    {"register_twice", {kInstall, kRegister, kRegister, kUnregister}, {"mouse-list register of list 0x"}},
    {"unregister_when_nothing_installed", {kUnregister}, {"mouse-list unregister of 0x"}},
    {"unregister_twice", {kInstall, kRegister, kUnregister, kUnregister}, {"mouse-list unregister of 0x"}},
    {"unregister_without_register", {kInstall, kUnregister}, {"mouse-list unregister of list 0x"}},
    {"register_of_another_list", {kInstall, kRegisterOther, kRegister, kUnregister}, {"mouse-list register of list 0x"}},
    {"register_of_another_gauge",
     {kInstall, kRegisterOtherGauge, kRegister, kUnregister},
     {"mouse-list register of list 0x"}},
    {"unregister_of_another_list",
     {kInstall, kRegister, kUnregisterOther, kUnregister},
     {"mouse-list unregister of list 0x"}},
};

class OrderTest : public MouseListTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, EachStepOutOfOrderIsOneViolation) {
  MouseRegion list[] = {Parent(0, 0, 0, 0, 1), kKnobLeft, EndParent(), EndOfList()};
  MouseRegion other[] = {Parent(0, 0, 0, 0, 1), EndParent(), EndOfList()};
  GaugeHeader other_gauge{};
  for (Step step : GetParam().steps) {
    switch (step) {
      case kInstall: Install(list, &gauge_, &size_.width); break;
      case kRegister: Register(list, &gauge_); break;
      case kUnregister: Unregister(list, &gauge_); break;
      case kRegisterOther: Register(other, &gauge_); break;
      case kUnregisterOther: Unregister(other, &gauge_); break;
      case kRegisterOtherGauge: Register(list, &other_gauge); break;
    }
  }
  std::vector<std::string> got = TakeViolations();
  ASSERT_EQ(got.size(), GetParam().violations.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    std::string want = GetParam().violations[i];
    EXPECT_EQ(got[i].substr(0, want.size()), want) << got[i];
  }
  // Every sequence ends unregistered.
  EXPECT_FALSE(host_.mouse().registered());
  EXPECT_EQ(host_.mouse().list(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sequences, OrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The calls are recorded with their arguments, and install keeps the size.
TEST_F(MouseListTest, ServicesRecordTheirCallsAndInstallKeepsTheSize) {
  MouseRegion list[] = {Parent(0, 0, 0, 0, 1), kKnobLeft, EndParent(), EndOfList()};
  InstallAndRegister(list);
  EXPECT_EQ(host_.mouse().list(), list);
  EXPECT_EQ(host_.mouse().gauge(), &gauge_);
  EXPECT_TRUE(host_.mouse().registered());
  EXPECT_EQ(host_.mouse().gauge_width(), 200);
  EXPECT_EQ(host_.mouse().gauge_height(), 180);
  Unregister(list, &gauge_);
  EXPECT_EQ(host_.calls(), (std::vector<host::ServiceCall>{
                               {kServiceMouseInstall, {Word(list), Word(&gauge_), Word(&size_.width)}},
                               {kServiceMouseRegister, {Word(list), Word(&gauge_)}},
                               {kServiceMouseUnregister, {Word(list), Word(&gauge_)}},
                           }));
}

// --- Hit testing ----------------------------------------------------------------

// A gauge of 200 by 180 with nested groups:
//   [0]  the whole gauge, help 100
//   [1]    a child at the gauge's top-left corner, event 1
//   [2]    the right knob (142, 143, 32, 32), help 200
//   [3]      its left half (0, 0, 16, 32), the callback
//   [4]      its right half (16, 0, 16, 32), event 7
//   [5]      a group (150, 150, 8, 8) inside the knob, help 300
//   [6]        a child (0, 0, 4, 4): background (150, 150) to (153, 153), event 9
//   [9]    a group (50, 50, 10, 10), help 500
//   [10]     a child (5, 5, 10, 10) reaching past its group, event 11
//   [13] a group with a zero box inside nothing: spans the gauge too, help 400;
//        later in the list than [0], so [0]'s help id wins
class HitTest : public MouseListTest {
 protected:
  void SetUp() override {
    g_calls = 0;
    InstallAndRegister(list_);
  }
  MouseRegion list_[16] = {
      Parent(0, 0, 0, 0, 100),
      Child(0, 0, 10, 10, 1, 1),
      Parent(142, 143, 32, 32, 200),
      Child(0, 0, 16, 32, 2, 0, Counting),
      Child(16, 0, 16, 32, 1, 7),
      Parent(150, 150, 8, 8, 300),
      Child(0, 0, 4, 4, 1, 9),
      EndParent(),
      EndParent(),
      Parent(50, 50, 10, 10, 500),
      Child(5, 5, 10, 10, 2, 11),
      EndParent(),
      EndParent(),
      Parent(0, 0, 0, 0, 400),
      EndParent(),
      EndOfList(),
  };
};

TEST_F(HitTest, PointsReachTheInnermostChildAndGroup) {
  struct Point {
    int32_t x, y;
    int child;  // index into the list, -1 for none
    uint32_t help_id;
  };
  const Point points[] = {
      // The right knob's left half covers columns 142 to 157, rows 143 to 174.
      {142, 143, 3, 200}, {157, 143, 3, 200}, {142, 174, 3, 200}, {157, 174, 3, 200},
      // Its right half, columns 158 to 173.
      {158, 143, 4, 200}, {173, 174, 4, 200},
      // Just outside the knob: the whole gauge's help id, no child.
      {141, 150, -1, 100}, {174, 150, -1, 100}, {150, 142, -1, 100}, {150, 175, -1, 100},
      // The nested group: its child wins over the knob's half beneath it, and
      // its help id over the knob's, also where only the knob's half is hit.
      {150, 150, 6, 300}, {153, 153, 6, 300}, {154, 150, 3, 300}, {157, 157, 3, 300}, {158, 157, 4, 200},
      // The child reaching past its group is hit only inside the group.
      {55, 55, 10, 500}, {59, 59, 10, 500}, {54, 54, -1, 500}, {60, 59, -1, 100}, {59, 60, -1, 100},
      // The outermost zero box spans the whole gauge, (0, 0) to (199, 179).
      {0, 0, 1, 100}, {9, 9, 1, 100}, {10, 9, -1, 100}, {199, 179, -1, 100},
      {200, 179, -1, 0}, {199, 180, -1, 0}, {-1, 0, -1, 0}, {0, -1, -1, 0},
  };
  for (const Point& p : points) {
    MouseHit hit = host_.mouse().hit_test(p.x, p.y);
    const MouseRegion* child = p.child < 0 ? nullptr : &list_[p.child];
    EXPECT_EQ(hit.child, child) << "(" << p.x << ", " << p.y << ")";
    EXPECT_EQ(hit.cursor, child ? child->cursor : kNoCursor) << "(" << p.x << ", " << p.y << ")";
    EXPECT_EQ(hit.help_id, p.help_id) << "(" << p.x << ", " << p.y << ")";
  }
}

TEST_F(HitTest, ClickCallsTheCallbackOrSendsTheEvent) {
  MouseClick c = host_.mouse().click(host_, 142, 160);
  EXPECT_EQ(c.child, &list_[3]);
  EXPECT_TRUE(c.called);
  EXPECT_EQ(c.result, 0x1234u);
  EXPECT_EQ(c.event_id, 0u);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_args[0], 0u);
  EXPECT_EQ(g_args[1], 0u);
  EXPECT_EQ(host_.mouse().events(), std::vector<uint32_t>{});

  c = host_.mouse().click(host_, 173, 143);
  EXPECT_EQ(c.child, &list_[4]);
  EXPECT_FALSE(c.called);
  EXPECT_EQ(c.event_id, 7u);
  c = host_.mouse().click(host_, 151, 152);
  EXPECT_EQ(c.event_id, 9u);
  EXPECT_EQ(host_.mouse().events(), (std::vector<uint32_t>{7, 9}));

  // Outside every child: nothing at all.
  for (auto [x, y] : {std::pair{141, 160}, {100, 100}, {-5, 20}, {250, 250}}) {
    c = host_.mouse().click(host_, x, y);
    EXPECT_EQ(c.child, nullptr);
    EXPECT_FALSE(c.called);
  }
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(host_.mouse().events(), (std::vector<uint32_t>{7, 9}));
}

TEST_F(HitTest, NothingIsHitUnlessRegistered) {
  auto nothing_anywhere = [&] {
    for (auto [x, y] : {std::pair{142, 160}, {173, 143}, {0, 0}, {100, 100}}) {
      MouseHit hit = host_.mouse().hit_test(x, y);
      EXPECT_EQ(hit.child, nullptr);
      EXPECT_EQ(hit.help_id, 0u);
      EXPECT_EQ(host_.mouse().click(host_, x, y).child, nullptr);
    }
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(host_.mouse().events(), std::vector<uint32_t>{});
  };
  Unregister(list_, &gauge_);
  nothing_anywhere();
  // Installed again but not yet registered.
  Install(list_, &gauge_, &size_.width);
  nothing_anywhere();
  Register(list_, &gauge_);
  EXPECT_EQ(host_.mouse().hit_test(0, 0).child, &list_[1]);
  Unregister(list_, &gauge_);
}

}  // namespace
