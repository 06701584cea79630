/*
 * Lists the variables that needle, string and icon elements read, by following pointers inside a
 * module file held in a PeImage. The path runs from the Linkage export to a gauge, its element
 * list and the root element, then down the tree with an explicit stack. An unreadable element or
 * child list, or a repeated element, discards the result; reaching the element limit keeps what
 * was collected.
 */
#include "element_variables.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "../../framework/gauge_records.h"
#include "pe_image.h"

namespace view {

namespace {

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

}  // namespace

std::vector<ElementVariable> element_variables(const std::string& path) {
  std::vector<ElementVariable> out;
  bench::PeImage im;
  std::string error;
  uint32_t gauge, list, root;
  if (!im.load_file(path, 0, &error)) return out;
  const bench::PeExport* linkage = im.find_export("Linkage");
  // A forwarded export names a symbol in another module, so its rva leads to no linkage record
  // here.
  if (!linkage || linkage->forwarded) return out;
  // rva is relative, so the base is added once; the pointers read from the file already include
  // it.
  if (!im.read_u32(im.base() + linkage->rva + kLinkageGauge, &gauge) ||
      !im.read_u32(gauge + kHeaderElementList, &list) || !im.read_u32(list, &root))
    return out;
  // Depth-first, each element before its children, as the host walks it.
  std::vector<uint32_t> stack{root}, seen;
  while (!stack.empty() && seen.size() < kMaxElements) {
    uint32_t e = stack.back();
    stack.pop_back();
    if (std::find(seen.begin(), seen.end(), e) != seen.end()) return {};
    seen.push_back(e);
    uint32_t kind, next;
    if (!im.read_u32(e + kElementKind, &kind) || !im.read_u32(e + kElementNextList, &next)) return {};
    uint32_t id = 0;
    if (kind == kElementNeedle && im.read_u32(e + kNeedleVariableId, &id) && id) {
      // Low starts above high, so a table without finite values ends up uncalibrated; an empty or
      // oversized table leaves the same state.
      ElementVariable r{int(seen.size()), id, false, INFINITY, -INFINITY};
      uint32_t table, count;
      if (im.read_u32(e + kNeedleTable, &table) && im.read_u32(e + kNeedleCount, &count) && count > 0 &&
          count <= kMaxCalibrationPoints) {
        for (uint32_t k = 0; k < count; ++k) {
          double v;
          // An unreadable point ends the table but keeps the range found so far.
          if (!im.read(table + k * kPointSize + kPointValue, &v, 8)) break;
          if (!isfinite(v)) continue;
          r.low = std::min(r.low, v);
          r.high = std::max(r.high, v);
        }
      }
      r.calibrated = r.low < r.high;
      out.push_back(r);
    } else if ((kind == kElementString && im.read_u32(e + kReadoutVariableId, &id) && id) ||
               (kind == kElementIcon && im.read_u32(e + kLampVariableId, &id) && id)) {
      out.push_back({int(seen.size()), id, false, 0, 0});
    }
    if (!next) continue;
    std::vector<uint32_t> children;
    for (uint32_t child; children.size() <= kMaxChildren; next += 4) {
      if (!im.read_u32(next, &child)) return {};
      if (!child) break;
      children.push_back(child);
    }
    if (children.size() > kMaxChildren) return {};
    // The stack pops from the back: children A, B are pushed as B, A, so A and its descendants are
    // numbered before B.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return out;
}

}  // namespace view
