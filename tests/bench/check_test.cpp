// gaugebench check against records corrupted in memory, one fault at a
// time: each fault gives its message, and none crashes or hangs the check.

#include <functional>

#include "bench_support.h"
#include "check.h"

namespace {

using host::Host;

struct Fault {
  const char* name;
  const char* module;
  std::function<void(Host&)> corrupt;
  const char* message;  // a line of the report contains this
};

ElementHeader* Root(Host& h) { return h.root(); }
// The n-th child down a chain of single-child next lists (the airspeed gauge).
ElementHeader* Chain(Host& h, int n) {
  ElementHeader* e = h.root();
  while (n-- > 0) e = e->next_list[0];
  return e;
}
NeedleElement* Needle(ElementHeader* e) { return reinterpret_cast<NeedleElement*>(e); }
StringElement* Readout(ElementHeader* e) { return reinterpret_cast<StringElement*>(e); }

// The airspeed gauge's mouse-region list, found in the image by its first
// entry (the whole gauge's parent, help id 41993) without installing the
// gauge, which would fill fields of the simulator's.
MouseRegion* MouseList(Host& h) {
  auto* base = static_cast<uint8_t*>(h.module_handle());
  for (uint8_t* p = base; p + sizeof(MouseRegion) <= ImageEnd(h); p += 4) {
    auto* m = reinterpret_cast<MouseRegion*>(p);
    if (m->region_type == kMouseParent && m->help_id == 41993 && m->cursor == kNoCursor && m->box_width == 0 &&
        m->box_height == 0 && m->box_x == 0 && m->box_y == 0)
      return m;
  }
  ADD_FAILURE() << "no mouse-region list found";
  static MouseRegion none[12] = {};
  return none;
}

std::vector<Fault> Faults() {
  std::vector<Fault> faults = {
      {"element_reached_twice", MODULE_REV_LIGHT,
       [](Host& h) { Root(h)->next_list[0]->next_list = Root(h)->next_list; },
       "element 2 (icon, bitmap 8192): is reached twice in the element tree: from element 1 (background, bitmap 4096) "
       "and from element 2 (icon, bitmap 8192)"},
      {"failure_list_without_end", MODULE_REV_LIGHT,
       [](Host& h) {
         // Three entries at the very end of the image, and nothing after them.
         auto* at = reinterpret_cast<FailureEntry*>(ImageEnd(h) - 3 * sizeof(FailureEntry));
         for (int k = 0; k < 3; ++k) Poke(at + k, FailureEntry{uint32_t(k + 1), 1, 0});
         Root(h)->next_list[0]->failure_list = at;
       },
       "element 2 (icon, bitmap 8192), failure list: runs past the end of the module without its end entry (all "
       "three words 0) after 3 entries"},
      {"next_list_without_end", MODULE_REV_LIGHT,
       [](Host& h) {
         auto* at = reinterpret_cast<ElementHeader**>(ImageEnd(h) - sizeof(ElementHeader*));
         Poke(at, Root(h)->next_list[0]);
         Root(h)->next_list = at;
       },
       "element 1 (background, bitmap 4096), next list: runs past the end of the module without its null end after 1 "
       "entry"},
      {"pointer_outside_module", MODULE_REV_LIGHT,
       [](Host& h) { Root(h)->next_list[0]->failure_list = reinterpret_cast<const FailureEntry*>(uintptr_t(0x1000)); },
       "element 2 (icon, bitmap 8192), failure list: points outside the module (0x00001000 for 12 bytes"},
      {"gauge_name_outside_module", MODULE_GEN_LIGHT,
       [](Host& h) { h.gauge()->name = reinterpret_cast<const char*>(ImageEnd(h)); },
       "GaugeHeader, name: points outside the module"},
      {"bitmap_without_resource", MODULE_GEN_LIGHT, [](Host& h) { Root(h)->next_list[0]->bitmap_id = 4242; },
       "element 2 (icon, bitmap 4242), bitmap id: bitmap 4242 is not among the module's resources"},
      {"bitmap_of_wrong_format", MODULE_GEN_LIGHT,
       [](Host& h) {
         HMODULE m = static_cast<HMODULE>(h.module_handle());
         HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(4096), MAKEINTRESOURCEA(2));
         ASSERT_NE(r, nullptr);
         auto* dib = static_cast<uint8_t*>(LockResource(LoadResource(m, r)));
         Poke(dib + 14, uint16_t(4));  // 4 bits per pixel
       },
       "element 1 (background, bitmap 4096), bitmap id: bitmap 4096 is not an uncompressed 8-bit bitmap (4 bits, "
       "compression 0)"},
      {"simulators_field_not_zero", MODULE_GEN_LIGHT, [](Host& h) { h.gauge()->host_area[17] = 1; },
       "GaugeHeader, host area: is the simulator's and must be zero in the definition"},
      {"wrong_header_version", MODULE_GEN_LIGHT, [](Host& h) { h.gauge()->version = 611; },
       "GaugeHeader, version: is 611, expected 610"},
  };
#ifdef MODULE_AIRSPEED
  std::vector<Fault> airspeed = {
      {"calibration_not_ascending", MODULE_AIRSPEED,
       [](Host& h) { Needle(Chain(h, 2))->calibration_table[4].value = 115.0; },
       "element 3 (needle, bitmap 8192), calibration table: not in ascending order: point 5 (115) does not lie above "
       "point 4 (120)"},
      {"calibration_table_outside_module", MODULE_AIRSPEED,
       [](Host& h) { Needle(Chain(h, 3))->calibration_table = reinterpret_cast<CalibrationPoint*>(ImageEnd(h) - 24); },
       "element 4 (needle, bitmap 16384), calibration table: points outside the module"},
      {"calibration_table_shared", MODULE_AIRSPEED,
       [](Host& h) { Needle(Chain(h, 4))->calibration_table = Needle(Chain(h, 3))->calibration_table; },
       "element 5 (needle, bitmap 12888), calibration table: is the table of element 4 (needle, bitmap 16384) too"},
      {"chain_loops_back", MODULE_AIRSPEED, [](Host& h) { Chain(h, 4)->next_list = Chain(h, 1)->next_list; },
       "element 3 (needle, bitmap 8192): is reached twice in the element tree: from element 2 (readout) and from "
       "element 5 (needle, bitmap 12888)"},
      {"readout_text_buffer_set", MODULE_AIRSPEED,
       [](Host& h) { Readout(Chain(h, 1))->text_buffer = reinterpret_cast<char*>(h.gauge()); },
       "element 2 (readout), text buffer: is the simulator's and must be zero in the definition"},
      {"readout_with_a_bitmap", MODULE_AIRSPEED, [](Host& h) { Chain(h, 1)->bitmap_id = 4096; },
       "element 2 (readout), bitmap id: is 4096; a readout has none (0xFFFFFFFF)"},
      {"mouse_groups_not_closed", MODULE_AIRSPEED,
       [](Host& h) { Poke(&MouseList(h)[9].region_type, uint32_t(kMouseParent)); },
       "MouseRegionList: list[10] (end of list): 2 groups are still open, opened by list[0], list[9]"},
      {"mouse_child_outside_parent", MODULE_AIRSPEED,
       [](Host& h) { Poke(&MouseList(h)[7].box_x, int32_t(20)); },
       "MouseRegionList, list[7] box: (20, 0, 16, 32) reaches outside its parent's box of 32 by 32"},
  };
  faults.insert(faults.end(), airspeed.begin(), airspeed.end());
#endif
#ifdef MODULE_TIT
  faults.push_back({"needle_variable_value_set", MODULE_TIT,
                    [](Host& h) { Needle(Root(h)->next_list[0])->variable.value = 3.0; },
                    "element 2 (needle, bitmap 8192), variable: pointer, type, value and previous value are the "
                    "simulator's and must be zero in the definition"});
#endif
  return faults;
}

class CorruptRecords : public ::testing::TestWithParam<Fault> {};

TEST_P(CorruptRecords, CheckNamesTheFault) {
  const Fault& fault = GetParam();
  Host host;
  ASSERT_NO_FATAL_FAILURE(LoadModule(host, fault.module));
  ASSERT_NO_FATAL_FAILURE(fault.corrupt(host));
  bench::CheckReport report = bench::check_module(host);
  std::string lines;
  bool found = false;
  for (const bench::Problem& p : report.problems) {
    lines += "  " + p.line() + "\n";
    found = found || p.line().find(fault.message) != std::string::npos;
  }
  EXPECT_TRUE(found) << "expected a line with:\n  " << fault.message << "\ngot:\n" << lines;
}

INSTANTIATE_TEST_SUITE_P(Faults, CorruptRecords, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each module exactly as built: no problem, and the check leaves it
// installed nowhere, so it can be checked again with the same result.
struct Module {
  const char* name;
  const char* path;
  int elements;
  int mouse_regions;
};

const Module kModules[] = {
    {"rev_light", MODULE_REV_LIGHT, 2, -1},
    {"gen_light", MODULE_GEN_LIGHT, 2, -1},
#ifdef MODULE_TIT
    {"tit", MODULE_TIT, 3, 3},
#endif
#ifdef MODULE_AIRSPEED
    {"airspeed", MODULE_AIRSPEED, 5, 11},
#endif
};

class CleanModules : public ::testing::TestWithParam<Module> {};

TEST_P(CleanModules, CheckFindsNoProblem) {
  Host host;
  ASSERT_NO_FATAL_FAILURE(LoadModule(host, GetParam().path));
  bench::CheckReport report = bench::check_module(host);
  for (const bench::Problem& p : report.problems) ADD_FAILURE() << p.line();
  EXPECT_EQ(report.elements, GetParam().elements);
  EXPECT_EQ(report.mouse_regions, GetParam().mouse_regions);
  EXPECT_FALSE(host.installed());
}

INSTANTIATE_TEST_SUITE_P(Modules, CleanModules, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
