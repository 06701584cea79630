// A 32-bit Windows library read from its file and mapped the way the
// Windows loader maps it (headers, sections, base relocations), without
// running any of its code and without handing it to the loader: imports
// are read but left unresolved. Every read of the file and of its tables
// is bounded, so a damaged or hostile file gives a reason in words, never
// a crash or a hang.

#ifndef BENCH_PE_IMAGE_H
#define BENCH_PE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "check_problem.h"

namespace bench {

// Larger files and images are refused; a gauge module is a few hundred KiB.
constexpr size_t kMaxModuleFileSize = size_t(64) << 20;
constexpr uint32_t kMaxImageSize = uint32_t(64) << 20;

struct PeSection {
  std::string name;          // as in the section table, up to 8 bytes
  uint32_t rva = 0;          // where it is mapped, relative to the base
  uint32_t mapped_size = 0;  // its size in the image, rounded up to the section alignment
  uint32_t characteristics = 0;
  bool readable() const { return characteristics & 0x40000000u; }
  bool writable() const { return characteristics & 0x80000000u; }
  bool executable() const { return characteristics & 0x20000000u; }
};

struct PeExport {
  std::string name;
  uint32_t rva = 0;
  bool forwarded = false;  // the entry names another library's export instead
};

struct PeImportedLibrary {
  std::string name;                    // the DLL's name as the file gives it
  std::vector<std::string> functions;  // by name, or "#ordinal"
};

class PeImage {
 public:
  // Reads the file at `path` (a path as Windows opens it) and maps it at
  // `base` (0: its preferred base). False with a reason when the file is no 32-bit
  // Windows library that can be mapped: "is a 64-bit library", "is cut
  // short inside its headers", ...
  bool load_file(const std::string& path, uint32_t base, std::string* error);

  // Maps the bytes of a module file at `base` (0: its preferred base).
  bool map(std::vector<uint8_t> file, uint32_t base, std::string* error);

  uint32_t base() const { return base_; }
  uint32_t preferred_base() const { return preferred_base_; }
  uint32_t size() const { return uint32_t(image_.size()); }
  uint32_t entry_point() const { return entry_point_; }  // an address, 0 for none
  const std::vector<PeSection>& sections() const { return sections_; }

  // The section that holds address `va`, or null (headers, gaps, outside).
  const PeSection* section_at(uint32_t va) const;
  bool inside(uint32_t va, uint32_t n) const;
  // Every byte of [va, va + n) lies in the headers or in a readable section.
  bool readable(uint32_t va, uint32_t n) const;
  // Every byte lies in writable sections; else the first section (or
  // null, for the headers) that is not writable.
  bool writable(uint32_t va, uint32_t n, const PeSection** not_writable = nullptr) const;
  bool executable(uint32_t va) const;
  // Copies n bytes at `va`; false (and nothing copied) unless all lie inside.
  bool read(uint32_t va, void* out, uint32_t n) const;
  bool read_u32(uint32_t va, uint32_t* out) const { return read(va, out, 4); }
  // A NUL-terminated text at `va` within the readable image, of at most
  // `max` bytes before its NUL; false with a reason otherwise.
  bool read_text(uint32_t va, size_t max, std::string* out, std::string* why) const;
  // The mapped bytes, for reading records in place (bounds-checked first).
  const uint8_t* at(uint32_t va, uint32_t n) const { return inside(va, n) ? image_.data() + (va - base_) : nullptr; }

  // Base relocations: whether the module has any, and which of them patch
  // the 4 bytes at `va` or fall inside [va, va + n).
  bool has_relocations() const { return !relocations_.empty(); }
  bool relocated(uint32_t va) const;
  bool relocation_within(uint32_t va, uint32_t n) const;
  std::vector<uint32_t> relocations_within(uint32_t va, uint32_t n) const;  // addresses of the patched words

  const std::vector<PeExport>& exports() const { return exports_; }
  const PeExport* find_export(const std::string& name) const;
  // Why the export table could not be read; empty when it could.
  const std::string& export_error() const { return export_error_; }
  const std::vector<PeImportedLibrary>& imports() const { return imports_; }

  // A resource of the given type and id (first language): its address and
  // size. False with a reason ("is not among the module's resources", ...).
  bool find_resource(uint32_t type, uint32_t id, uint32_t* va, uint32_t* size, std::string* why) const;

  // What is wrong with the tables that do not stop the mapping: sections,
  // imports, relocations. The loader of some Windows version would refuse
  // or misread the module for each.
  const std::vector<Problem>& problems() const { return problems_; }

 private:
  bool map_headers(const std::vector<uint8_t>& file, uint32_t base, std::string* error);
  void read_relocations(uint32_t rva, uint32_t size);
  void read_exports(uint32_t rva, uint32_t size);
  void read_imports(uint32_t rva, uint32_t size);
  void problem(const std::string& record, const std::string& message) { problems_.push_back({record, "", message}); }

  std::vector<uint8_t> image_;
  uint32_t base_ = 0;
  uint32_t preferred_base_ = 0;
  uint32_t entry_point_ = 0;
  uint32_t headers_size_ = 0;  // mapped size of the headers
  std::vector<PeSection> sections_;
  std::vector<uint32_t> relocations_;  // sorted addresses of the patched words
  uint32_t resource_rva_ = 0, resource_size_ = 0;
  std::vector<PeExport> exports_;
  std::string export_error_;
  std::vector<PeImportedLibrary> imports_;
  std::vector<Problem> problems_;
};

}  // namespace bench

#endif  // BENCH_PE_IMAGE_H
