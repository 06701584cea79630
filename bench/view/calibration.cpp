/*
 * Reads a PE32 file into memory and follows its gauge records without loading it as a module. load
 * fills an Image with the bytes, the preferred base and the section table; export_rva then finds
 * the Linkage export, and element_variables walks from it to the element tree. Pointers in the
 * records are virtual addresses at the preferred base, while the export tables hold RVAs; both go
 * through Image::offset, which turns them into checked file positions.
 */
#include "calibration.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "../../framework/gauge_records.h"

namespace view {

namespace {

constexpr size_t kMaxFile = 32u << 20;
constexpr size_t kMaxElements = 256;
constexpr size_t kMaxChildren = 64;
constexpr uint32_t kMaxCalibrationPoints = 256;
// Where the records' fields lie; this program is 32-bit like the module,
// so the shared record layouts are the file's.
constexpr uint32_t kLinkageGauge = offsetof(ModuleLinkage, gauges);
constexpr uint32_t kHeaderElementList = offsetof(GaugeHeader, element_list);
constexpr uint32_t kElementKind = offsetof(ElementHeader, kind);
constexpr uint32_t kElementNextList = offsetof(ElementHeader, next_list);
constexpr uint32_t kNeedleVariableId = offsetof(NeedleElement, variable.id);
constexpr uint32_t kNeedleTable = offsetof(NeedleElement, calibration_table);
constexpr uint32_t kNeedleCount = offsetof(NeedleElement, calibration_count);
constexpr uint32_t kReadoutVariableId = offsetof(StringElement, variables[0].id);
constexpr uint32_t kLampVariableId = offsetof(IconElement, variable.id);
constexpr uint32_t kPointSize = sizeof(CalibrationPoint);
constexpr uint32_t kPointValue = offsetof(CalibrationPoint, value);

struct Image {
  std::vector<uint8_t> file;
  uint32_t base = 0;
  struct Section { uint32_t rva, size, raw, raw_size; };
  std::vector<Section> sections;

  // Compares by subtraction so that a huge at or n cannot wrap round and pass.
  bool in_file(size_t at, size_t n) const { return at <= file.size() && n <= file.size() - at; }
  bool u16(size_t at, uint16_t* v) const { return in_file(at, 2) && (memcpy(v, &file[at], 2), true); }
  bool u32(size_t at, uint32_t* v) const { return in_file(at, 4) && (memcpy(v, &file[at], 4), true); }

  // The file offset of `n` bytes at `rva`, all within one section's data.
  bool offset(uint32_t rva, uint32_t n, size_t* out) const {
    for (const Section& s : sections) {
      if (rva < s.rva) continue;
      uint64_t into = uint64_t(rva) - s.rva;
      // Only bytes present in the file count: memory beyond raw_size is zero-filled by the loader
      // and has no file offset. A section size of 0 falls back to raw_size. into is 64-bit, so
      // adding n cannot wrap.
      if (into + n > std::min(s.size ? s.size : s.raw_size, s.raw_size)) continue;
      *out = size_t(s.raw + into);
      return in_file(*out, n);
    }
    return false;
  }
  bool at_va(uint32_t va, uint32_t n, size_t* out) const { return va >= base && offset(va - base, n, out); }
  bool word_at_va(uint32_t va, uint32_t* v) const {
    size_t at;
    return at_va(va, 4, &at) && u32(at, v);
  }
};

bool load(const std::string& path, Image* im) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && im->file.size() <= kMaxFile)
    im->file.insert(im->file.end(), chunk, chunk + n);
  fclose(f);
  if (im->file.size() > kMaxFile) return false;
  uint32_t pe, sig;
  uint16_t sections, optional_size, magic;
  if (!im->u32(0x3C, &pe) || !im->u32(pe, &sig) || sig != 0x00004550) return false;
  // Only the 32-bit optional header (0x10B) is accepted, since the field offsets used here and in
  // export_rva hold for that form.
  if (!im->u16(pe + 6, &sections) || !im->u16(pe + 20, &optional_size) || !im->u16(pe + 24, &magic) || magic != 0x10B)
    return false;
  if (!im->u32(pe + 24 + 28, &im->base)) return false;
  size_t table = size_t(pe) + 24 + optional_size;
  if (sections > 96) return false;
  for (uint16_t i = 0; i < sections; ++i) {
    size_t s = table + size_t(i) * 40;
    Image::Section sec;
    if (!im->u32(s + 8, &sec.size) || !im->u32(s + 12, &sec.rva) || !im->u32(s + 16, &sec.raw_size) ||
        !im->u32(s + 20, &sec.raw))
      return false;
    im->sections.push_back(sec);
  }
  return true;
}

// The RVA of the export named `name`.
bool export_rva(const Image& im, const char* name, uint32_t* out) {
  uint32_t pe, dir_rva, dir_size;
  if (!im.u32(0x3C, &pe) || !im.u32(pe + 24 + 96, &dir_rva) || !im.u32(pe + 24 + 100, &dir_size)) return false;
  size_t dir;
  if (!dir_size || !im.offset(dir_rva, 40, &dir)) return false;
  uint32_t functions, names, name_table, ordinals, function_table;
  if (!im.u32(dir + 20, &functions) || !im.u32(dir + 24, &names) || !im.u32(dir + 28, &function_table) ||
      !im.u32(dir + 32, &name_table) || !im.u32(dir + 36, &ordinals) || names > 4096 || functions > 4096)
    return false;
  for (uint32_t i = 0; i < names; ++i) {
    size_t entry, text;
    uint32_t name_rva;
    if (!im.offset(name_table + 4 * i, 4, &entry) || !im.u32(entry, &name_rva)) return false;
    // The terminator is compared too, so a longer name that merely begins with name does not
    // match.
    size_t len = strlen(name) + 1;
    if (!im.offset(name_rva, uint32_t(len), &text) || memcmp(&im.file[text], name, len) != 0) continue;
    size_t ord_at, fn_at;
    uint16_t ordinal;
    // The name's position selects a 16-bit entry, which in turn indexes the function table; name
    // and function positions need not agree.
    if (!im.offset(ordinals + 2 * i, 2, &ord_at) || !im.u16(ord_at, &ordinal) || ordinal >= functions) return false;
    if (!im.offset(function_table + 4 * ordinal, 4, &fn_at)) return false;
    return im.u32(fn_at, out);
  }
  return false;
}

}  // namespace

std::vector<NeedleRange> element_variables(const std::string& path) {
  std::vector<NeedleRange> out;
  Image im;
  uint32_t linkage, gauge, list, root;
  if (!load(path, &im) || !export_rva(im, "Linkage", &linkage)) return out;
  // Three hops: the linkage record's gauge pointer, that gauge's element list, and the first entry
  // of the list, which is the root.
  if (!im.word_at_va(im.base + linkage + kLinkageGauge, &gauge) || !im.word_at_va(gauge + kHeaderElementList, &list) ||
      !im.word_at_va(list, &root))
    return out;
  // Depth-first, each element before its children, as the host walks it.
  std::vector<uint32_t> stack{root}, seen;
  while (!stack.empty() && seen.size() < kMaxElements) {
    uint32_t e = stack.back();
    stack.pop_back();
    // An element met twice means a loop or a shared child, so the whole result is dropped.
    if (std::find(seen.begin(), seen.end(), e) != seen.end()) return {};
    seen.push_back(e);
    uint32_t kind, next;
    if (!im.word_at_va(e + kElementKind, &kind) || !im.word_at_va(e + kElementNextList, &next)) return {};
    uint32_t id = 0;
    if (kind == kElementNeedle && im.word_at_va(e + kNeedleVariableId, &id) && id) {
      // seen already holds this element, so its size is the 1-based index; elements without a
      // variable are counted too. The infinities let the first finite value set both ends.
      NeedleRange r{int(seen.size()), id, false, INFINITY, -INFINITY};
      uint32_t table, count;
      if (im.word_at_va(e + kNeedleTable, &table) && im.word_at_va(e + kNeedleCount, &count) && count > 0 &&
          count <= kMaxCalibrationPoints) {
        for (uint32_t k = 0; k < count; ++k) {
          size_t at;
          double v;
          if (!im.at_va(table + k * kPointSize + kPointValue, 8, &at)) break;
          memcpy(&v, &im.file[at], 8);
          if (!isfinite(v)) continue;
          r.low = std::min(r.low, v);
          r.high = std::max(r.high, v);
        }
      }
      // Needs two different finite values: 0, 50 and 200 give the range 0 to 200, while a lone 40
      // gives 40 < 40, false. Without finite values low and high stay infinite, so read them only
      // when this is set.
      r.calibrated = r.low < r.high;
      out.push_back(r);
    } else if ((kind == kElementString && im.word_at_va(e + kReadoutVariableId, &id) && id) ||
               (kind == kElementIcon && im.word_at_va(e + kLampVariableId, &id) && id)) {
      out.push_back({int(seen.size()), id, false, 0, 0});
    }
    if (!next) continue;
    std::vector<uint32_t> children;
    // Reads 32-bit pointers up to a null. 64 children pass; a 65th ends the loop and the list is
    // refused.
    for (uint32_t child; children.size() <= kMaxChildren; next += 4) {
      if (!im.word_at_va(next, &child)) return {};
      if (!child) break;
      children.push_back(child);
    }
    if (children.size() > kMaxChildren) return {};
    // Pushed in reverse so the first child is popped next and its subtree is finished before its
    // sibling.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return out;
}

}  // namespace view
