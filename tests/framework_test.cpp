// The binding every module shares: exports at load, the gauge header, the
// library entry, and the forwarding of each gauge routine to its service.

#include <windows.h>

#include "gauge_fixture.h"
#include "recording_table.h"

namespace {

// Checks the binding of each gauge module in two stages. ModuleAtLoad loads the library, finds its
// two exports and compares the static records with a ModuleCase row before a host has filled
// anything in. Forwarding repeats that set-up, then stores a recording table's address in the
// import table, which must happen before any gauge routine runs because the routines reach their
// services through it. The calls land in one shared log, and the row's two flags decide which
// counts and slots are expected.
struct ModuleCase {
  const char* path;
  const char* gauge_name;
  uint32_t size_mm;
  bool mouse_list;    // install and kill handle a mouse-region list
  bool light_update;  // update looks up a variable instead of slot 27
};

const ModuleCase kModules[] = {
#ifdef MODULE_REV_LIGHT
    {MODULE_REV_LIGHT, "QX.Reverse.Thrust.Light", 64, false, true},
#endif
#ifdef MODULE_GEN_LIGHT
    {MODULE_GEN_LIGHT, "QX.Gen.Light", 64, false, true},
#endif
#ifdef MODULE_TIT
    {MODULE_TIT, "Bremil.tit", 57, true, false},
#endif
#ifdef MODULE_AIRSPEED
    {MODULE_AIRSPEED, "Military Airspeed Gauge", 181, true, false},
#endif
};

// Test names may hold only letters, digits and underscores, so "QX.Gen.Light" becomes
// "QX_Gen_Light". Gauge names must still differ after this replacement, or two tests would share a
// name.
std::string CaseName(const ::testing::TestParamInfo<ModuleCase>& info) {
  std::string name = info.param.gauge_name;
  for (char& c : name)
    if (!isalnum(uint8_t(c))) c = '_';
  return name;
}

// The module as Windows loaded it, before any host has touched it.
class ModuleAtLoad : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(GetParam().path);
    ASSERT_NE(module_, nullptr) << GetParam().path;
    linkage_ = reinterpret_cast<ModuleLinkage*>(GetProcAddress(module_, "Linkage"));
    imports_ = reinterpret_cast<HostImportTable*>(GetProcAddress(module_, "ImportTable"));
    ASSERT_NE(linkage_, nullptr);
    ASSERT_NE(imports_, nullptr);
  }
  // Releases the reference taken in SetUp. Once the last one is gone the image is unmapped, so
  // pointers a test stored in the module do not reach the next test.
  void TearDown() override { FreeLibrary(module_); }

  // A module handle is the address of its mapped image, whose PE header gives the size. The range
  // is half open: with base 0x10000000 and size 0x8000, 0x10007FFF is inside and 0x10008000 is
  // not. Null falls below the base and fails.
  bool InModule(const void* p) const {
    auto* base = reinterpret_cast<const uint8_t*>(module_);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    auto* q = static_cast<const uint8_t*>(p);
    return q >= base && q < base + nt->OptionalHeader.SizeOfImage;
  }

  HMODULE module_ = nullptr;
  ModuleLinkage* linkage_ = nullptr;
  HostImportTable* imports_ = nullptr;
};

TEST_P(ModuleAtLoad, LinkageAndImportTableHoldTheirDefinitions) {
  EXPECT_EQ(linkage_->module_id, 19u);
  EXPECT_TRUE(InModule(reinterpret_cast<void*>(linkage_->init)));
  EXPECT_TRUE(InModule(reinterpret_cast<void*>(linkage_->deinit)));
  EXPECT_EQ(linkage_->flags, 0u);
  EXPECT_EQ(linkage_->priority, 0u);
  EXPECT_EQ(linkage_->version, 0u);
  EXPECT_TRUE(InModule(linkage_->gauges[0]));
  EXPECT_EQ(linkage_->gauges[1], nullptr);

  EXPECT_EQ(imports_->panel_services.import_id, 15u);
  EXPECT_EQ(imports_->panel_services.pointer, nullptr);
  EXPECT_EQ(imports_->end.import_id, 0u);
  EXPECT_EQ(imports_->end.pointer, nullptr);
}

TEST_P(ModuleAtLoad, GaugeHeaderHoldsItsDefinition) {
  const GaugeHeader& h = *linkage_->gauges[0];
  EXPECT_EQ(h.version, 610u);
  EXPECT_STREQ(h.name, GetParam().gauge_name);
  ASSERT_TRUE(InModule(h.element_list));
  // The header holds the address of a pointer to the root, not the root itself. Each level is
  // checked to lie in the module before it is followed.
  ElementHeader* root = *h.element_list;
  ASSERT_TRUE(InModule(root));
  EXPECT_EQ(root->kind, uint32_t(kElementStaticImage));
  EXPECT_EQ(reinterpret_cast<StaticImageElement*>(root)->image, nullptr);
  // Reads the routines as a plain array, which relies on the struct being seven function pointers
  // with nothing between them.
  const GaugeRoutine* routines = reinterpret_cast<const GaugeRoutine*>(&h.routines);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(InModule(reinterpret_cast<void*>(routines[i]))) << "routine " << i;
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_EQ(h.size_mm, GetParam().size_mm);
  EXPECT_TRUE(AllZero(h.host_area, sizeof h.host_area));
}

TEST_P(ModuleAtLoad, EntryRoutineAcceptsEveryReason) {
  auto* base = reinterpret_cast<uint8_t*>(module_);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto entry = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(base + nt->OptionalHeader.AddressOfEntryPoint);
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(linkage_), reinterpret_cast<uint8_t*>(linkage_) + 32);
  // Reasons 0 to 3 are the ones Windows defines for attach and detach; 77 is none of them. With
  // three handles each, the entry runs fifteen times and must leave the linkage record unchanged.
  for (DWORD reason : {0u, 1u, 2u, 3u, 77u}) {
    for (HINSTANCE handle : {HINSTANCE(module_), HINSTANCE(nullptr), reinterpret_cast<HINSTANCE>(0xFFFFFFF0)}) {
      EXPECT_EQ(entry(handle, reason, reinterpret_cast<LPVOID>(0x1234)), TRUE) << "reason " << reason;
    }
  }
  EXPECT_EQ(0, memcmp(before.data(), linkage_, 32));
}

TEST_P(ModuleAtLoad, InitAndDeinitDoNothing) {
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(linkage_->gauges[0]),
                              reinterpret_cast<uint8_t*>(linkage_->gauges[0]) + sizeof(GaugeHeader));
  linkage_->deinit();  // in any order, any number of times
  linkage_->init();
  linkage_->init();
  linkage_->deinit();
  EXPECT_EQ(0, memcmp(before.data(), linkage_->gauges[0], sizeof(GaugeHeader)));
}

// Each routine, driven through a recording table, passes exactly its call.
class Forwarding : public ModuleAtLoad {
 protected:
  // The base set-up comes first because it finds imports_ and linkage_. The table is a member so
  // that its address stays valid while the module holds it, and the log is cleared because it
  // outlives a single test.
  void SetUp() override {
    ModuleAtLoad::SetUp();
    table_ = recording::Table();
    imports_->panel_services.pointer = &table_;
    recording::calls.clear();
    header_ = linkage_->gauges[0];
  }
  // Empties the log as it returns it, so each check sees only the calls made since the last one.
  std::vector<host::ServiceCall> Take() { return std::exchange(recording::calls, {}); }
  uint32_t Root() { return recording::W(*header_->element_list); }

  PanelServiceTable table_;
  GaugeHeader* header_ = nullptr;
};

TEST_P(Forwarding, EachRoutineMakesItsOneCall) {
  using C = host::ServiceCall;
  GaugeRoutines& r = header_->routines;
  r.query();
  EXPECT_EQ(Take(), (std::vector<C>{{24, {Root()}}}));
  r.initialize();
  EXPECT_EQ(Take(), (std::vector<C>{{26, {Root()}}}));
  r.draw();
  EXPECT_EQ(Take(), (std::vector<C>{{29, {Root()}}}));
  // Zero, all bits set, and the top bit with the lowest would show a parameter that was truncated
  // or replaced on its way through.
  for (uint32_t p : {0u, 0xFFFFFFFFu, 0x80000001u}) {
    r.generate(p);
    EXPECT_EQ(Take(), (std::vector<C>{{28, {Root(), p}}}));
    r.install(p);
    auto calls = Take();
    // With a mouse list, install makes two further calls, and the element install must come before
    // them.
    ASSERT_EQ(calls.size(), GetParam().mouse_list ? 3u : 1u);
    EXPECT_EQ(calls[0], (C{25, {Root(), p}}));
  }
  r.kill();
  auto calls = Take();
  ASSERT_EQ(calls.size(), GetParam().mouse_list ? 2u : 1u);
  // Kill runs the other way round: the element call comes last, after the one for the mouse list.
  EXPECT_EQ(calls.back(), (C{31, {Root()}}));
  r.update();
  calls = Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, GetParam().light_update ? 40u : 27u);
  if (!GetParam().light_update) EXPECT_EQ(calls[0].args, std::vector<uint32_t>{Root()});
}

TEST_P(Forwarding, RoutinesFollowANewRootAndANewTable) {
  // A root element of the test's own: a background whose image field the
  // mouse-list install may read.
  static StaticImageElement other{};
  uint32_t image_record[4] = {};
  other.image = image_record;
  ElementHeader* original = *header_->element_list;
  *header_->element_list = &other.header;
  GaugeRoutines& r = header_->routines;
  r.query();
  r.install(5);
  r.initialize();
  r.generate(6);
  r.draw();
  r.kill();
  // A lamp's update makes a variable lookup instead of passing the root, so it has nothing to show
  // here.
  if (!GetParam().light_update) r.update();
  for (const auto& call : Take()) {
    if (call.slot >= 24 && call.slot <= 31) EXPECT_EQ(call.args[0], recording::W(&other)) << "slot " << call.slot;
  }

  PanelServiceTable second = recording::Table();
  // Only slot 24 differs from the first table, and its recorder logs 124. A module that had kept
  // the old table's address would log 24 instead.
  second.slot[24] = recording::E(recording::one<124>);
  imports_->panel_services.pointer = &second;
  r.query();
  EXPECT_EQ(Take(), (std::vector<host::ServiceCall>{{124, {recording::W(&other)}}}));
  *header_->element_list = original;
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleAtLoad, ::testing::ValuesIn(kModules), CaseName);
// Tests belong to the fixture they name, so deriving from ModuleAtLoad does not rerun its tests
// here, and Forwarding needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Modules, Forwarding, ::testing::ValuesIn(kModules), CaseName);

}  // namespace
