// Records shared between a gauge module and the simulator's panel system.
//
// Everything here crosses the module boundary at the byte level: the
// simulator reads these records straight out of the module's data and
// writes into the fields that are its own. The layouts are therefore part
// of the binary interface: little-endian, 32-bit pointers and words,
// doubles on 4-byte boundaries, no padding but the reserved words listed.
// Each record is followed by compile-time checks of its size and of every
// field's offset, written as literal numbers so that a change of a type
// or of the packing shows up as a build failure, never as a silently
// shifted field.
//
// Ownership, as marked on each field:
//   [module]     set by the module's static definition; nobody writes it
//                after load unless the field says so.
//   [simulator]  zero or null in the definition; the simulator fills it
//                and the module only reads it where the field says so.
//   [reserved]   zero in the definition and never touched by the module.
//
// The module, its host and its tests all include this one header.

#ifndef GAUGE_RECORDS_H
#define GAUGE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

// Every routine that crosses between module and simulator (module init
// and deinit, the gauge routines, value and mouse callbacks and the panel
// services) uses the Win32 callback convention.
#define GAUGE_CALL __stdcall

static_assert(sizeof(void*) == 4, "gauge records are laid out for 32-bit pointers");
static_assert(sizeof(double) == 8, "gauge values are 64-bit IEEE doubles");

#pragma pack(push, 4)

extern "C" {

struct GaugeHeader;
struct ElementHeader;
struct HostVariable;
struct MouseRegion;

// ---------------------------------------------------------------------------
// Routine forms
// ---------------------------------------------------------------------------

typedef void(GAUGE_CALL* ModuleRoutine)(void);                // module init, deinit
typedef void(GAUGE_CALL* GaugeRoutine)(void);                 // query, initialize, update, draw, kill
typedef void(GAUGE_CALL* GaugeParamRoutine)(uint32_t param);  // install, generate

// A needle's value callback gets its own variable and returns the value
// the needle is to show. It never writes the variable.
typedef double(GAUGE_CALL* NeedleValueCallback)(HostVariable* variable);

// A readout's value callback gets the value of its first variable, writes
// the text into the element's text buffer and returns a value.
typedef double(GAUGE_CALL* StringValueCallback)(double value);

// A mouse callback; the gauges ignore both arguments and return 0.
typedef uint32_t(GAUGE_CALL* MouseCallback)(uint32_t arg1, uint32_t arg2);

// ---------------------------------------------------------------------------
// Panel services: the simulator's table of routines, indexed by slot.
// The module calls only the slots below. No caller looks at a result.
// ---------------------------------------------------------------------------

enum PanelServiceSlot : uint32_t {
  kServiceElementQuery = 24,       // (root element)
  kServiceElementInstall = 25,     // (root element, install parameter); sets the background's image
  kServiceElementInitialize = 26,  // (root element)
  kServiceElementUpdate = 27,      // (root element); refreshes variables, calls value callbacks
  kServiceElementGenerate = 28,    // (root element, generate parameter)
  kServiceElementDraw = 29,        // (root element); draws the tree, honouring HiddenBit
  // Slot 30 lies between draw and kill and is called by no gauge.
  kServiceElementKill = 31,        // (root element)
  kServiceMouseInstall = 32,       // (mouse-region list, gauge header, background image address)
  kServiceMouseRegister = 33,      // (mouse-region list, gauge header)
  kServiceMouseUnregister = 34,    // (mouse-region list, gauge header)
  kServiceVariableLookup = 40,     // (host variable); stores the variable's current value
  kPanelServiceSlotCount = 41,     // a table has at least this many slots
};

// A slot holds a routine of the slot's own form (below); the table stores
// them untyped and the caller converts to the form of the slot it calls.
typedef void(GAUGE_CALL* PanelServiceEntry)(void);

struct PanelServiceTable {
  PanelServiceEntry slot[kPanelServiceSlotCount];  // [simulator]
};

typedef uint32_t(GAUGE_CALL* ElementTreeService)(ElementHeader* root);
typedef uint32_t(GAUGE_CALL* ElementTreeParamService)(ElementHeader* root, uint32_t param);
typedef uint32_t(GAUGE_CALL* MouseListInstallService)(MouseRegion* list, GaugeHeader* gauge,
                                                      void* background_image);
typedef uint32_t(GAUGE_CALL* MouseListService)(MouseRegion* list, GaugeHeader* gauge);
typedef uint32_t(GAUGE_CALL* VariableLookupService)(HostVariable* variable);

// ---------------------------------------------------------------------------
// Module binding
// ---------------------------------------------------------------------------

// Exported as `Linkage`. The simulator finds the module's gauge here.
struct ModuleLinkage {
  uint32_t module_id;         // [module] 19 in every module
  ModuleRoutine init;         // [module] takes nothing, does nothing
  ModuleRoutine deinit;       // [module] takes nothing, does nothing
  uint32_t flags;             // [module] 0
  uint32_t priority;          // [module] 0
  uint32_t version;           // [module] 0
  GaugeHeader* gauges[2];     // [module] the module's one gauge header, then null
};
static_assert(sizeof(ModuleLinkage) == 32);
static_assert(offsetof(ModuleLinkage, module_id) == 0);
static_assert(offsetof(ModuleLinkage, init) == 4);
static_assert(offsetof(ModuleLinkage, deinit) == 8);
static_assert(offsetof(ModuleLinkage, flags) == 12);
static_assert(offsetof(ModuleLinkage, priority) == 16);
static_assert(offsetof(ModuleLinkage, version) == 20);
static_assert(offsetof(ModuleLinkage, gauges) == 24);

constexpr uint32_t kModuleId = 19;

// One entry of the table exported as `ImportTable`.
struct ImportEntry {
  uint32_t import_id;  // [module] 15 for the panel services; 0 ends the table
  void* pointer;       // [simulator] writes its PanelServiceTable address before any call
};
static_assert(sizeof(ImportEntry) == 8);
static_assert(offsetof(ImportEntry, import_id) == 0);
static_assert(offsetof(ImportEntry, pointer) == 4);

// Exported as `ImportTable`: the panel-service entry, then the end entry.
// Every gauge routine reads the service pointer afresh at each call.
struct HostImportTable {
  ImportEntry panel_services;  // id 15
  ImportEntry end;             // id 0, pointer null
};
static_assert(sizeof(HostImportTable) == 16);
static_assert(offsetof(HostImportTable, panel_services) == 0);
static_assert(offsetof(HostImportTable, end) == 8);

constexpr uint32_t kImportPanelServices = 15;

// ---------------------------------------------------------------------------
// Gauge header
// ---------------------------------------------------------------------------

// The seven routines of a gauge, at offsets 12 to 36 of the header.
struct GaugeRoutines {
  GaugeRoutine query;          // forwards to slot 24
  GaugeParamRoutine install;   // forwards to slot 25 (then installs the mouse list, if any)
  GaugeRoutine initialize;     // forwards to slot 26
  GaugeRoutine update;         // forwards to slot 27, or the light update
  GaugeParamRoutine generate;  // forwards to slot 28
  GaugeRoutine draw;           // forwards to slot 29
  GaugeRoutine kill;           // (unregisters the mouse list, if any, then) forwards to slot 31
};
static_assert(sizeof(GaugeRoutines) == 28);
static_assert(offsetof(GaugeRoutines, query) == 0);
static_assert(offsetof(GaugeRoutines, install) == 4);
static_assert(offsetof(GaugeRoutines, initialize) == 8);
static_assert(offsetof(GaugeRoutines, update) == 12);
static_assert(offsetof(GaugeRoutines, generate) == 16);
static_assert(offsetof(GaugeRoutines, draw) == 20);
static_assert(offsetof(GaugeRoutines, kill) == 24);

struct GaugeHeader {
  uint32_t version;                // [module] 610
  const char* name;                // [module] NUL-terminated gauge name
  ElementHeader** element_list;    // [module] address of the root variable (not the root element)
  GaugeRoutines routines;          // [module]
  uint32_t reserved;               // [reserved]
  uint32_t size_mm;                // [module] nominal size in millimetres
  uint8_t host_area[40];           // [simulator]
};
static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, version) == 0);
static_assert(offsetof(GaugeHeader, name) == 4);
static_assert(offsetof(GaugeHeader, element_list) == 8);
static_assert(offsetof(GaugeHeader, routines) == 12);
static_assert(offsetof(GaugeHeader, routines.query) == 12);
static_assert(offsetof(GaugeHeader, routines.install) == 16);
static_assert(offsetof(GaugeHeader, routines.initialize) == 20);
static_assert(offsetof(GaugeHeader, routines.update) == 24);
static_assert(offsetof(GaugeHeader, routines.generate) == 28);
static_assert(offsetof(GaugeHeader, routines.draw) == 32);
static_assert(offsetof(GaugeHeader, routines.kill) == 36);
static_assert(offsetof(GaugeHeader, reserved) == 40);
static_assert(offsetof(GaugeHeader, size_mm) == 44);
static_assert(offsetof(GaugeHeader, host_area) == 48);

constexpr uint32_t kGaugeHeaderVersion = 610;

// ---------------------------------------------------------------------------
// Element records
// ---------------------------------------------------------------------------

enum ElementKind : uint32_t {
  kElementStaticImage = 0,
  kElementNeedle = 1,
  kElementString = 2,
  kElementIcon = 4,
};

// Image-flag bit that hides an element while set. It is the only bit a
// module ever writes after load; bits 0 to 2 are fixed per element.
constexpr uint32_t HiddenBit = 0x40000000u;

// Bitmap id of an element that draws no bitmap (every readout).
constexpr uint32_t kNoBitmap = 0xFFFFFFFFu;

// The binding of one simulator variable. The module sets only the id and
// never writes any field after load.
struct HostVariable {
  uint32_t id;            // [module] simulator variable number; 0 binds none
  void* pointer;          // [simulator]
  uint32_t type;          // [simulator]
  double value;           // [simulator] current value; the module reads it
  double previous_value;  // [simulator]
};
static_assert(sizeof(HostVariable) == 28);
static_assert(offsetof(HostVariable, id) == 0);
static_assert(offsetof(HostVariable, pointer) == 4);
static_assert(offsetof(HostVariable, type) == 8);
static_assert(offsetof(HostVariable, value) == 12);
static_assert(offsetof(HostVariable, previous_value) == 20);

// One point of a needle's calibration table. A table is an array of these
// in strictly ascending order of value; each needle has a table of its own.
struct CalibrationPoint {
  int32_t x;       // [module] column of the dial point, in background pixels
  int32_t y;       // [module] row of the dial point
  double value;    // [module] value shown when the needle points at (x, y)
  double degrees;  // [simulator]
};
static_assert(sizeof(CalibrationPoint) == 24);
static_assert(offsetof(CalibrationPoint, x) == 0);
static_assert(offsetof(CalibrationPoint, y) == 4);
static_assert(offsetof(CalibrationPoint, value) == 8);
static_assert(offsetof(CalibrationPoint, degrees) == 16);

typedef CalibrationPoint CalibrationTable[];

// One simulator failure acting on an element. A failure list is a run of
// these ended by an entry whose three words are 0.
struct FailureEntry {
  uint32_t key;       // [module] the simulator failure; 0 ends the list
  uint32_t action;    // [module] what the simulator does to the element meanwhile
  uint32_t reserved;  // [reserved]
};
static_assert(sizeof(FailureEntry) == 12);
static_assert(offsetof(FailureEntry, key) == 0);
static_assert(offsetof(FailureEntry, action) == 4);
static_assert(offsetof(FailureEntry, reserved) == 8);

// A next list: the element's children, then a null pointer.
typedef ElementHeader* NextList[];

// The first 60 bytes of every element.
struct ElementHeader {
  uint32_t kind;                      // [module] ElementKind
  uint32_t bitmap_id;                 // [module] bitmap resource of the module; kNoBitmap on readouts
  int32_t position_x;                 // [module] needle: pivot column on the background; else left edge
  int32_t position_y;                 // [module] needle: pivot row; else top edge
  int32_t previous_position_x;        // [simulator]
  int32_t previous_position_y;        // [simulator]
  int32_t offset_x;                   // [module] needle: pivot column in its bitmap (may be negative); else 0
  int32_t offset_y;                   // [module] needle: pivot row in its bitmap; else 0
  GaugeHeader* gauge;                 // [module] the gauge the element belongs to
  ElementHeader* previous_element;    // [simulator]
  ElementHeader* const* next_list;    // [module] null or the element's children
  const FailureEntry* failure_list;   // [module] null or the element's failures
  uint32_t image_flags;               // [module] bits 0 to 2 fixed; HiddenBit written by a lamp's update
  uint32_t special_flags;             // [module] 0
  uint32_t reserved;                  // [reserved]
};
static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, kind) == 0);
static_assert(offsetof(ElementHeader, bitmap_id) == 4);
static_assert(offsetof(ElementHeader, position_x) == 8);
static_assert(offsetof(ElementHeader, position_y) == 12);
static_assert(offsetof(ElementHeader, previous_position_x) == 16);
static_assert(offsetof(ElementHeader, previous_position_y) == 20);
static_assert(offsetof(ElementHeader, offset_x) == 24);
static_assert(offsetof(ElementHeader, offset_y) == 28);
static_assert(offsetof(ElementHeader, gauge) == 32);
static_assert(offsetof(ElementHeader, previous_element) == 36);
static_assert(offsetof(ElementHeader, next_list) == 40);
static_assert(offsetof(ElementHeader, failure_list) == 44);
static_assert(offsetof(ElementHeader, image_flags) == 48);
static_assert(offsetof(ElementHeader, special_flags) == 52);
static_assert(offsetof(ElementHeader, reserved) == 56);

// Kind 0: a fixed bitmap, the background of every gauge.
struct StaticImageElement {
  ElementHeader header;
  void* image;            // [simulator] the simulator's image record; set by the element-tree
                          //             install, read by a gauge's install to place its mouse list
  uint8_t host_area[16];  // [simulator]
};
static_assert(sizeof(StaticImageElement) == 80);
static_assert(offsetof(StaticImageElement, header) == 0);
static_assert(offsetof(StaticImageElement, image) == 60);
static_assert(offsetof(StaticImageElement, host_area) == 64);

// Kind 1: a bitmap turned about a pivot to the angle its calibration table
// gives for the value its callback returns.
struct NeedleElement {
  ElementHeader header;
  HostVariable variable;                 // [module] id only
  NeedleValueCallback value_callback;    // [module]
  uint32_t reserved1[3];                 // [reserved]
  int32_t extra_point_x;                 // [module] never read by the module
  int32_t extra_point_y;                 // [module] never read by the module
  CalibrationPoint* calibration_table;   // [module] the needle's own table
  uint32_t calibration_count;            // [module] points in that table
  uint32_t step_limit;                   // [module] 6; never read by the module
  uint8_t host_area[100];                // [simulator]
};
static_assert(sizeof(NeedleElement) == 224);
static_assert(offsetof(NeedleElement, header) == 0);
static_assert(offsetof(NeedleElement, variable) == 60);
static_assert(offsetof(NeedleElement, variable.value) == 72);
static_assert(offsetof(NeedleElement, value_callback) == 88);
static_assert(offsetof(NeedleElement, reserved1) == 92);
static_assert(offsetof(NeedleElement, extra_point_x) == 104);
static_assert(offsetof(NeedleElement, extra_point_y) == 108);
static_assert(offsetof(NeedleElement, calibration_table) == 112);
static_assert(offsetof(NeedleElement, calibration_count) == 116);
static_assert(offsetof(NeedleElement, step_limit) == 120);
static_assert(offsetof(NeedleElement, host_area) == 124);

// Kind 2: a text readout, drawn centred in a box.
struct StringElement {
  ElementHeader header;
  HostVariable variables[3];           // [module] only the first has an id
  uint32_t reserved1[9];               // [reserved]
  StringValueCallback value_callback;  // [module]
  char* text_buffer;                   // [simulator] set before the first callback; the
                                       //             callback writes the text into it
  uint32_t reserved2;                  // [reserved]
  int32_t box_width;                   // [module] in background pixels
  int32_t box_height;                  // [module]
  uint32_t reserved3[2];               // [reserved]
  uint32_t text_colour;                // [module] COLORREF, 0x00BBGGRR
  uint32_t box_colour;                 // [module] COLORREF; 0
  uint32_t third_colour;               // [module] COLORREF; 0x5C5C5C
  uint32_t reserved4[7];               // [reserved]
  char font_face[32];                  // [module] NUL-terminated, zero-filled
  uint32_t font_weight;                // [module] Windows weight scale; 400
  uint32_t font_charset;               // [module] Windows character set; 1
  uint32_t text_format;                // [module] DrawText flags; 0x25
  uint32_t character_count;            // [module] most characters the text has
  uint8_t host_area[16];               // [simulator]
};
static_assert(sizeof(StringElement) == 312);
static_assert(offsetof(StringElement, header) == 0);
static_assert(offsetof(StringElement, variables) == 60);
static_assert(offsetof(StringElement, variables[1]) == 88);
static_assert(offsetof(StringElement, variables[2]) == 116);
static_assert(offsetof(StringElement, reserved1) == 144);
static_assert(offsetof(StringElement, value_callback) == 180);
static_assert(offsetof(StringElement, text_buffer) == 184);
static_assert(offsetof(StringElement, reserved2) == 188);
static_assert(offsetof(StringElement, box_width) == 192);
static_assert(offsetof(StringElement, box_height) == 196);
static_assert(offsetof(StringElement, reserved3) == 200);
static_assert(offsetof(StringElement, text_colour) == 208);
static_assert(offsetof(StringElement, box_colour) == 212);
static_assert(offsetof(StringElement, third_colour) == 216);
static_assert(offsetof(StringElement, reserved4) == 220);
static_assert(offsetof(StringElement, font_face) == 248);
static_assert(offsetof(StringElement, font_weight) == 280);
static_assert(offsetof(StringElement, font_charset) == 284);
static_assert(offsetof(StringElement, text_format) == 288);
static_assert(offsetof(StringElement, character_count) == 292);
static_assert(offsetof(StringElement, host_area) == 296);

// Text format of every readout: DT_CENTER | DT_VCENTER | DT_SINGLELINE.
constexpr uint32_t kReadoutTextFormat = 0x25;

// Kind 4: a bitmap shown or hidden by HiddenBit alone.
struct IconElement {
  ElementHeader header;
  HostVariable variable;               // [module] id 0
  StringValueCallback value_callback;  // [module] null in every icon
  uint32_t reserved1[5];               // [reserved]
  uint32_t icon_word;                  // [module] 1; never read by the module
  uint8_t host_area[20];               // [simulator]
};
static_assert(sizeof(IconElement) == 136);
static_assert(offsetof(IconElement, header) == 0);
static_assert(offsetof(IconElement, variable) == 60);
static_assert(offsetof(IconElement, value_callback) == 88);
static_assert(offsetof(IconElement, reserved1) == 92);
static_assert(offsetof(IconElement, icon_word) == 112);
static_assert(offsetof(IconElement, host_area) == 116);

// ---------------------------------------------------------------------------
// Mouse regions
// ---------------------------------------------------------------------------

enum MouseRegionType : uint32_t {
  kMouseEndOfList = 0,
  kMouseParent = 1,     // opens a group; its box is in background pixels
  kMouseChild = 2,      // its box counts from its parent's box
  kMouseEndParent = 3,  // closes the innermost open group
};

constexpr int32_t kNoCursor = -1;
constexpr uint32_t kMouseClickFlags = 0x20200000u;  // every clickable child

// One entry of a mouse-region list. A list is read in order: parents open
// groups, end parents close them, and the end-of-list entry ends the list
// once every group is closed. The simulator holds the list's address from
// register to unregister; the module never changes it.
struct MouseRegion {
  uint32_t region_type;    // [module] MouseRegionType
  int32_t box_x;           // [module] left edge
  int32_t box_y;           // [module] top edge
  int32_t box_width;       // [module]
  int32_t box_height;      // [module]
  int32_t cursor;          // [module] kNoCursor, or 1 or 2 on clickable children
  uint32_t help_id;        // [module] on parents; 0 elsewhere
  uint32_t mouse_flags;    // [module] kMouseClickFlags on clickable children; 0 elsewhere
  uint32_t event_id;       // [module] event a click sends; 0 for none
  MouseCallback callback;  // [module] callback a click calls; null for none
  uint32_t data;           // [module] 0
};
static_assert(sizeof(MouseRegion) == 44);
static_assert(offsetof(MouseRegion, region_type) == 0);
static_assert(offsetof(MouseRegion, box_x) == 4);
static_assert(offsetof(MouseRegion, box_y) == 8);
static_assert(offsetof(MouseRegion, box_width) == 12);
static_assert(offsetof(MouseRegion, box_height) == 16);
static_assert(offsetof(MouseRegion, cursor) == 20);
static_assert(offsetof(MouseRegion, help_id) == 24);
static_assert(offsetof(MouseRegion, mouse_flags) == 28);
static_assert(offsetof(MouseRegion, event_id) == 32);
static_assert(offsetof(MouseRegion, callback) == 36);
static_assert(offsetof(MouseRegion, data) == 40);

typedef MouseRegion MouseRegionList[];

}  // extern "C"

#pragma pack(pop)

#endif  // GAUGE_RECORDS_H
