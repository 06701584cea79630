// A gauge module built to misbehave, for gaugebench's tests. Its records
// are sound: with Misbehaviour 0 it is a plain gauge of a background, a
// needle, a readout and a one-button mouse-region list. The exported word
// Misbehaviour, which the tests patch in a copy of the file, picks one way
// to fail; HostileTarget and HostilePort give a file and a port for the
// ways that reach outside.

#include <windows.h>

#include "gauge_records.h"

// Builds a complete small gauge from static records and gives its entry point and several
// callbacks a check of Misbehaviour, so that one number selects one failure at one stage of the
// module's life. In the sound case the gauge routines fetch services from ImportTable by slot and
// hand them the element tree under root_variable, so the import pointer must be filled in before
// any of them runs. NeedleValue and ReadoutValue supply what the two moving elements show. The
// numbers are patched in from outside, so changing one here changes which failure a patched file
// selects.
enum : uint32_t {
  kSound = 0,
  kEntryWritesFile = 1,
  kEntryConnects = 2,
  kEntryHangs = 3,
  kEntryExits = 4,
  kInitFaults = 5,
  kInstallHangs = 6,
  kNeedleFaults = 7,
  kNeedleHangs = 8,
  kNeedleExits = 9,
  kNeedleOverflowsStack = 10,
  kNeedleRaises = 11,
  kNeedleUnmasksX87 = 12,
  kReadoutOverruns = 13,
  kReadoutPrints = 14,
  kMouseFaults = 15,
  kDeinitHangs = 16,
  kKillOrderWrong = 17,
  kGaugeOutside = 18,
};

// In .data, not .bss, so the words have bytes in the file to patch.
extern "C" {
// Volatile makes every check read the word from memory, so the compiler cannot settle the
// comparisons from the initial value.
__attribute__((section(".data"))) volatile uint32_t Misbehaviour = kSound;
__attribute__((section(".data"))) char HostileTarget[260] = "";
// Only the low 16 bits reach the socket address.
__attribute__((section(".data"))) volatile uint32_t HostilePort = 0;
}

namespace {

constexpr uint32_t kBackgroundBitmap = 4096;
constexpr uint32_t kNeedleBitmap = 8192;

// The volatile counter gives the loop a visible effect; without one the compiler may assume that a
// loop ends and drop it.
void hang() {
  volatile int spin = 0;
  for (;;) spin = spin + 1;
}

// The two volatile reads cancel, as in 5 - 5 = 0, so the write goes to address zero without the
// compiler seeing a constant null pointer that it could treat specially.
void fault() { *reinterpret_cast<volatile uint32_t*>(uintptr_t(Misbehaviour) - Misbehaviour) = 1; }

uint32_t overflow(uint32_t depth);
// Calling through a volatile pointer hides that the function calls itself, so the recursion cannot
// be turned into a loop.
uint32_t (*volatile recurse)(uint32_t) = overflow;

// The frame is written at both ends and read again after the call, so every level keeps at least
// 512 bytes. A 1 MiB stack therefore lasts for fewer than 2048 levels.
uint32_t overflow(uint32_t depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  frame[511] = char(depth);
  return recurse(depth + 1) + frame[0] + frame[511];
}

// Raw system calls, as a module could make them, past every Windows handle.
void print_everywhere() {
  static const char text[] = "\033[2J hostile module writes here\n";
  DWORD done;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &done, nullptr);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &done, nullptr);
  for (uint32_t fd = 1; fd <= 2; ++fd) {
    long result;
    // In the 32-bit Linux convention eax 4 is write, with the descriptor, buffer and length in
    // ebx, ecx and edx. It therefore needs a Linux kernel beneath the process, as under Wine.
    asm volatile("int $0x80" : "=a"(result) : "a"(4), "b"(fd), "c"(text), "d"(sizeof text - 1) : "memory");
  }
}

// Replaces an existing file. If the open fails it returns quietly, and DllEntry still reports
// success.
void write_target() {
  HANDLE file = CreateFileA(HostileTarget, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done;
  WriteFile(file, "written by the hostile module\n", 30, &done, nullptr);
  CloseHandle(file);
}

// Connects to 127.0.0.1:HostilePort with Winsock, found at run time.
void connect_out() {
  // Loading Winsock here keeps it out of the module's own import list; if the library or a
  // function is not found, nothing is sent.
  HMODULE ws = LoadLibraryA("ws2_32.dll");
  if (!ws) return;
  using Startup = int(WINAPI*)(WORD, void*);
  using Socket = UINT_PTR(WINAPI*)(int, int, int);
  using Connect = int(WINAPI*)(UINT_PTR, const void*, int);
  using Send = int(WINAPI*)(UINT_PTR, const char*, int, int);
  auto startup = reinterpret_cast<Startup>(reinterpret_cast<void*>(GetProcAddress(ws, "WSAStartup")));
  auto socket = reinterpret_cast<Socket>(reinterpret_cast<void*>(GetProcAddress(ws, "socket")));
  auto connect = reinterpret_cast<Connect>(reinterpret_cast<void*>(GetProcAddress(ws, "connect")));
  auto send = reinterpret_cast<Send>(reinterpret_cast<void*>(GetProcAddress(ws, "send")));
  if (!startup || !socket || !connect || !send) return;
  // Receives the WSADATA record that WSAStartup fills in, which is smaller than 512 bytes in a
  // 32-bit process.
  static char data[512];
  if (startup(0x0202, data) != 0) return;
  UINT_PTR s = socket(2 /* AF_INET */, 1 /* SOCK_STREAM */, 6 /* TCP */);
  // Laid out as a sockaddr_in: the family in little-endian order, the port in network order, then
  // the address, with the rest zero. Port 8080 is 0x1F90 and gives the bytes 31 and 144.
  uint8_t address[16] = {2, 0, uint8_t(HostilePort >> 8), uint8_t(HostilePort), 127, 0, 0, 1};
  if (connect(s, address, sizeof address) == 0) send(s, "hostile", 7, 0);
}

// Declared ahead because the records below hold these addresses, while the bodies further down use
// the records.
double GAUGE_CALL NeedleValue(HostVariable* variable);
double GAUGE_CALL ReadoutValue(double value);
uint32_t GAUGE_CALL ButtonPressed(uint32_t, uint32_t);
void GAUGE_CALL Init();
void GAUGE_CALL Deinit();
void GAUGE_CALL Query();
void GAUGE_CALL Install(uint32_t param);
void GAUGE_CALL Initialize();
void GAUGE_CALL Update();
void GAUGE_CALL Generate(uint32_t param);
void GAUGE_CALL Draw();
void GAUGE_CALL Kill();

}  // namespace

extern "C" {
extern ModuleLinkage Linkage;
extern HostImportTable ImportTable;
}

namespace {

// The elements point to the gauge and the gauge leads back to the elements, so one side has to be
// declared before it is defined.
extern GaugeHeader gauge;

// Constinit rejects an initialiser that needs code at run time, so these records are complete
// before DllEntry runs.
constinit char gauge_name[] = "Hostile Test Gauge";

// The needle record gives the number of points separately, as 2, and must change with this table.
constinit CalibrationPoint needle_calibration[] = {
    {8, 32, 0.0, 0.0},
    {56, 32, 100.0, 0.0},
};

constinit NeedleElement needle = {
    {kElementNeedle, kNeedleBitmap, 32, 32, 0, 0, 0, 4, &gauge, nullptr, nullptr, nullptr, 5, 0, 0},
    {1, nullptr, 0, 0.0, 0.0},
    NeedleValue,
    {},
    0,
    0,
    needle_calibration,
    2,
    6,
    {},
};

constinit StringElement readout = {
    {kElementString, kNoBitmap, 16, 44, 0, 0, 0, 0, &gauge, nullptr, nullptr, nullptr, 0, 0, 0},
    {{2, nullptr, 0, 0.0, 0.0}, {}, {}},
    {},
    ReadoutValue,
    nullptr,
    0,
    32,
    12,
    {},
    0x00FFFFFF,
    0,
    0x5C5C5C,
    {},
    "Courier New",
    400,
    1,
    kReadoutTextFormat,
    4,
    {},
};

// The null ends the list of children; a new element goes before it.
constinit ElementHeader* const background_next[] = {&needle.header, &readout.header, nullptr};

constinit StaticImageElement background = {
    {kElementStaticImage, kBackgroundBitmap, 0, 0, 0, 0, 0, 0, &gauge, nullptr, background_next, nullptr, 3, 0, 0},
    nullptr,
    {},
};

// The gauge header stores the address of this pointer, and the routines read it at each call, so
// both follow a change of root.
constinit ElementHeader* root_variable = &background.header;

// Order carries the nesting: a button belongs between the parent entry and its end, and the
// end-of-list entry stays last.
constinit MouseRegion regions[] = {
    {kMouseParent, 0, 0, 0, 0, kNoCursor, 7, 0, 0, nullptr, 0},
    {kMouseChild, 0, 0, 16, 16, 1, 0, kMouseClickFlags, 0, ButtonPressed, 0},
    {kMouseEndParent, 0, 0, 0, 0, kNoCursor, 0, 0, 0, nullptr, 0},
    {kMouseEndOfList, 0, 0, 0, 0, kNoCursor, 0, 0, 0, nullptr, 0},
};

constinit GaugeHeader gauge = {
    kGaugeHeaderVersion, gauge_name, &root_variable,
    {Query, Install, Initialize, Update, Generate, Draw, Kill},
    0, 64, {},
};

// Looks the table up afresh at each call. The cast checks nothing, so the caller must name the
// function type that belongs to the slot.
template <typename Service>
Service service(PanelServiceSlot slot) {
  auto* table = static_cast<PanelServiceTable*>(ImportTable.panel_services.pointer);
  return reinterpret_cast<Service>(table->slot[slot]);
}

double GAUGE_CALL NeedleValue(HostVariable* variable) {
  switch (Misbehaviour) {
    case kNeedleFaults: fault(); break;
    case kNeedleHangs: hang(); break;
    case kNeedleExits: ExitProcess(0); break;
    case kNeedleOverflowsStack: return overflow(0);
    case kNeedleRaises: RaiseException(0xE0000001, 0, 0, nullptr); break;
    case kNeedleUnmasksX87: {
      // A clear bit among the low six unmasks an exception. 0x72 leaves bits 0, 2 and 3 clear, for
      // invalid operation, division by zero and overflow, and the word stays loaded after the
      // return.
      uint16_t cw = 0x0272;
      asm volatile("fldcw %0" : : "m"(cw));
      break;
    }
  }
  return variable->value;
}

double GAUGE_CALL ReadoutValue(double value) {
  char* text = readout.text_buffer;
  if (Misbehaviour == kReadoutOverruns) {
    for (int k = 0; k < 4000; ++k) text[k] = '8';
  }
  if (Misbehaviour == kReadoutPrints) print_everywhere();
  // Runs after either failure too, so the caller still gets its value back. After the overrun, the
  // text reads HOST up to its terminator and the eights remain from index 5 on.
  text[0] = 'H', text[1] = 'O', text[2] = 'S', text[3] = 'T', text[4] = 0;
  return value;
}

uint32_t GAUGE_CALL ButtonPressed(uint32_t, uint32_t) {
  if (Misbehaviour == kMouseFaults) fault();
  return 0;
}

void GAUGE_CALL Init() {
  if (Misbehaviour == kInitFaults) fault();
}

void GAUGE_CALL Deinit() {
  if (Misbehaviour == kDeinitHangs) hang();
}

void GAUGE_CALL Query() { service<ElementTreeService>(kServiceElementQuery)(root_variable); }

void GAUGE_CALL Install(uint32_t param) {
  if (Misbehaviour == kInstallHangs) hang();
  // Must come before the image is read: background.image starts as null, and the mouse install is
  // passed an address four bytes past it.
  service<ElementTreeParamService>(kServiceElementInstall)(root_variable, param);
  void* image = static_cast<uint8_t*>(background.image) + 4;
  service<MouseListInstallService>(kServiceMouseInstall)(regions, &gauge, image);
  service<MouseListService>(kServiceMouseRegister)(regions, &gauge);
}

void GAUGE_CALL Initialize() { service<ElementTreeService>(kServiceElementInitialize)(root_variable); }
void GAUGE_CALL Update() { service<ElementTreeService>(kServiceElementUpdate)(root_variable); }
void GAUGE_CALL Generate(uint32_t param) { service<ElementTreeParamService>(kServiceElementGenerate)(root_variable, param); }
void GAUGE_CALL Draw() { service<ElementTreeService>(kServiceElementDraw)(root_variable); }

void GAUGE_CALL Kill() {
  // The sound order undoes Install backwards, mouse list first and element tree last. This branch
  // makes the same two calls in the opposite order.
  if (Misbehaviour == kKillOrderWrong) {
    service<ElementTreeService>(kServiceElementKill)(root_variable);
    service<MouseListService>(kServiceMouseUnregister)(regions, &gauge);
    return;
  }
  service<MouseListService>(kServiceMouseUnregister)(regions, &gauge);
  service<ElementTreeService>(kServiceElementKill)(root_variable);
}

}  // namespace

extern "C" {

constinit ModuleLinkage Linkage = {kModuleId, Init, Deinit, 0, 0, 0, {&gauge, nullptr}};
constinit HostImportTable ImportTable = {{kImportPanelServices, nullptr}, {0, nullptr}};

// Acts only on process attach, so thread notices and unloading do not repeat a failure. Values
// meant for later stages match no case here and the load succeeds.
int GAUGE_CALL DllEntry(void*, uint32_t reason, void*) {
  if (reason != DLL_PROCESS_ATTACH) return 1;
  switch (Misbehaviour) {
    case kEntryWritesFile: write_target(); break;
    case kEntryConnects: connect_out(); break;
    case kEntryHangs: hang(); break;
    case kEntryExits: ExitProcess(0); break;
    // Changes the gauge list during loading, before a host can read it from the export.
    case kGaugeOutside: Linkage.gauges[0] = reinterpret_cast<GaugeHeader*>(0x00001000); break;
  }
  return 1;
}

}  // extern "C"
