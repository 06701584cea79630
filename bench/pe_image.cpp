#include "pe_image.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "text.h"

namespace bench {

namespace {

// Bounds on the tables, far beyond any gauge module's, so that a table
// whose count or end is damaged costs a bounded amount of work.
constexpr uint32_t kMaxSections = 96;  // the Windows loader's own limit
constexpr uint32_t kMaxExportNames = 65536;
constexpr uint32_t kMaxImportLibraries = 256;
constexpr uint32_t kMaxImportsPerLibrary = 4096;
constexpr size_t kMaxImports = 65536;       // functions, over all libraries
constexpr size_t kMaxRelocations = 1 << 20;
constexpr uint32_t kMaxResourceEntries = 4096;
constexpr size_t kMaxNameLength = 256;
constexpr int kMaxProblemsPerTable = 8;

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint64_t align_up(uint64_t v, uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

std::string section_name(const uint8_t* raw) {
  size_t n = strnlen(reinterpret_cast<const char*>(raw), 8);
  return std::string(reinterpret_cast<const char*>(raw), n);
}

// The path as UTF-8 when it is valid UTF-8, else in the ANSI code page,
// which is how a Windows command line hands it over.
std::wstring wide_path(const std::string& path) {
  for (UINT codepage : {UINT(CP_UTF8), UINT(CP_ACP)}) {
    DWORD flags = codepage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(codepage, flags, path.data(), int(path.size()), nullptr, 0);
    if (n > 0 || path.empty()) {
      std::wstring out(size_t(n), L'\0');
      MultiByteToWideChar(codepage, flags, path.data(), int(path.size()), out.data(), n);
      return out;
    }
  }
  return std::wstring();
}

std::string windows_error(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "another program holds it open";
    case ERROR_INVALID_NAME: return "the name is not a valid file name";
    case ERROR_INVALID_PARAMETER: return "it is no ordinary file";
  }
  return "Windows error " + std::to_string(code);
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::wstring name = wide_path(path);
  DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = name.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "no such file"
                                                                          : "cannot be read (" + windows_error(code) + ")";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = "is a folder, not a gauge module";
    return false;
  }
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot be read (" + windows_error(GetLastError()) + ")";
    return false;
  }
  bool ok = true;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *error = "is a device or a pipe, not a gauge module file";
    ok = false;
  }
  LARGE_INTEGER claimed;
  claimed.QuadPart = 0;
  if (ok && GetFileSizeEx(file, &claimed) && uint64_t(claimed.QuadPart) > kMaxModuleFileSize) {
    *error = "is larger than " + std::to_string(kMaxModuleFileSize >> 20) +
             " MiB; a gauge module is far smaller, and gaugebench checks files of up to that size";
    ok = false;
  }
  // Read at most one byte more than the limit, whatever size the file
  // claims, so that a file that grows or never ends is still bounded.
  out->clear();
  while (ok) {
    size_t have = out->size();
    if (have > kMaxModuleFileSize) {
      *error = "is larger than " + std::to_string(kMaxModuleFileSize >> 20) +
               " MiB; a gauge module is far smaller, and gaugebench checks files of up to that size";
      ok = false;
      break;
    }
    // The size the file claims first (one read for an ordinary file),
    // then small steps; a large buffer costs Wine time on every read.
    size_t chunk = have == 0 ? size_t(claimed.QuadPart) + 1 : size_t(64) << 10;
    chunk = std::min(chunk, kMaxModuleFileSize + 1 - have);
    out->resize(have + chunk);
    DWORD got = 0;
    if (!ReadFile(file, out->data() + have, DWORD(chunk), &got, nullptr)) {
      *error = "cannot be read (" + windows_error(GetLastError()) + ")";
      ok = false;
      break;
    }
    out->resize(have + got);
    if (got < chunk) break;  // a short read of a disk file is its end
  }
  CloseHandle(file);
  if (ok && out->empty()) {
    *error = "is empty, not a gauge module";
    ok = false;
  }
  return ok;
}

}  // namespace

bool PeImage::load_file(const std::string& path, uint32_t base, std::string* error) {
  std::vector<uint8_t> file;
  if (!read_whole_file(path, &file, error)) return false;
  return map(std::move(file), base, error);
}

bool PeImage::map_headers(const std::vector<uint8_t>& file, uint32_t base, std::string* error) {
  const uint64_t size = file.size();
  const uint8_t* f = file.data();
  auto cut_short = [&](uint64_t needed) {
    *error = "is cut short inside its headers: the file ends after " + std::to_string(size) +
             " bytes, its headers need " + std::to_string(needed);
    return false;
  };
  auto damaged = [&](const std::string& what) {
    *error = "is not a gauge module: its headers are damaged (" + what + ")";
    return false;
  };
  if (size < 2 || f[0] != 'M' || f[1] != 'Z') {
    *error = "is not a gauge module: not a Windows library (no MZ header)";
    return false;
  }
  if (size < 64) return cut_short(64);
  uint32_t pe = u32(f + 0x3C);
  if (uint64_t(pe) + 4 > size) {
    *error = "is not a gauge module: an MS-DOS program, or its header is damaged (no PE header at offset " +
             std::to_string(pe) + " of " + std::to_string(size) + " bytes)";
    return false;
  }
  if (memcmp(f + pe, "PE\0\0", 4) != 0) {
    if (memcmp(f + pe, "NE", 2) == 0 || memcmp(f + pe, "LE", 2) == 0 || memcmp(f + pe, "LX", 2) == 0)
      *error = "is not a gauge module: a 16-bit Windows or OS/2 program or library";
    else
      *error = "is not a gauge module: an MS-DOS program, or its header is damaged (no PE header at offset " +
               std::to_string(pe) + ")";
    return false;
  }
  const uint64_t file_header = uint64_t(pe) + 4;
  if (file_header + 20 > size) return cut_short(file_header + 20);
  uint16_t machine = u16(f + file_header);
  uint32_t sections = u16(f + file_header + 2);
  uint32_t optional_size = u16(f + file_header + 16);
  uint16_t characteristics = u16(f + file_header + 18);
  const uint64_t optional = file_header + 20;
  if (machine == 0x8664) {
    *error = "is a 64-bit library (x64); gauge modules are 32-bit (i386) libraries";
    return false;
  }
  if (machine == 0xAA64) {
    *error = "is a 64-bit library (ARM64); gauge modules are 32-bit (i386) libraries";
    return false;
  }
  if (machine != 0x014C) {
    char text[8];
    snprintf(text, sizeof text, "%04X", machine);
    *error = std::string("is built for another processor (machine 0x") + text + "); gauge modules are 32-bit (i386) libraries";
    return false;
  }
  if (optional + 2 > size) return cut_short(optional + 2);
  uint16_t magic = u16(f + optional);
  if (magic == 0x20B) {
    *error = "is a 64-bit library (PE32+); gauge modules are 32-bit (i386) libraries";
    return false;
  }
  if (magic != 0x10B) return damaged("optional header magic " + std::to_string(magic) + ", not 0x10B");
  if (optional_size < 96) return damaged("optional header of " + std::to_string(optional_size) + " bytes");
  if (optional + 96 > size) return cut_short(optional + 96);
  if (!(characteristics & 0x0002)) return damaged("not marked as an executable image");
  if (!(characteristics & 0x2000)) {
    *error = "is a Windows program, not a library: gauge modules are libraries (DLLs)";
    return false;
  }
  entry_point_ = u32(f + optional + 16);
  preferred_base_ = u32(f + optional + 28);
  uint32_t section_alignment = u32(f + optional + 32);
  uint32_t file_alignment = u32(f + optional + 36);
  uint32_t image_size = u32(f + optional + 56);
  uint32_t headers_size = u32(f + optional + 60);
  uint32_t directories = u32(f + optional + 92);
  (void)file_alignment;
  if (!power_of_two(section_alignment)) return damaged("section alignment " + std::to_string(section_alignment));
  if (image_size == 0 || image_size > kMaxImageSize)
    return damaged("an image of " + std::to_string(image_size) + " bytes; gaugebench maps images of up to " +
                   std::to_string(kMaxImageSize >> 20) + " MiB");
  if (headers_size > image_size) return damaged("headers of " + std::to_string(headers_size) + " bytes in an image of " +
                                                std::to_string(image_size));
  if (sections == 0) return damaged("no sections");
  if (sections > kMaxSections) return damaged(std::to_string(sections) + " sections");
  const uint64_t table = optional + optional_size;
  if (table + 40 * uint64_t(sections) > size) return cut_short(table + 40 * uint64_t(sections));
  if (headers_size > size) return cut_short(headers_size);

  base_ = base ? base : preferred_base_;
  if (uint64_t(base_) + image_size > 0x100000000ull)
    return damaged("an image of " + std::to_string(image_size) + " bytes at " + hex(base_) + " runs past 4 GiB");
  if (preferred_base_ % 0x10000) problem("PE header", "the image base " + hex(preferred_base_) + " is not a multiple of 64 KiB");

  image_.assign(image_size, 0);
  memcpy(image_.data(), f, headers_size);
  headers_size_ = uint32_t(std::min<uint64_t>(align_up(headers_size, section_alignment), image_size));

  uint64_t previous_end = headers_size_;
  std::string previous = "the headers";
  for (uint32_t k = 0; k < sections; ++k) {
    const uint8_t* s = f + table + 40 * k;
    PeSection section;
    section.name = section_name(s);
    uint32_t virtual_size = u32(s + 8);
    section.rva = u32(s + 12);
    uint32_t raw_size = u32(s + 16);
    uint32_t raw_at = u32(s + 20);
    section.characteristics = u32(s + 36);
    uint64_t mapped = align_up(virtual_size ? virtual_size : raw_size, section_alignment);
    std::string name = "section " + std::to_string(k + 1) + " (" + escaped(section.name) + ")";
    if (section.rva % section_alignment)
      return damaged(name + " at " + hex(section.rva) + " is not aligned to the section alignment");
    if (section.rva < previous_end)
      return damaged(name + " at " + hex(section.rva) + " overlaps " + previous);
    if (section.rva + mapped > align_up(image_size, section_alignment))
      return damaged(name + " at " + hex(section.rva) + " runs past the end of the image");
    section.mapped_size = uint32_t(std::min<uint64_t>(mapped, section.rva < image_size ? image_size - section.rva : 0));
    uint64_t copied = std::min<uint64_t>(raw_size, mapped);
    if (copied && uint64_t(raw_at) + copied > size) {
      bool last = true;
      for (uint32_t j = 0; j < sections; ++j) {
        const uint8_t* o = f + table + 40 * j;
        if (j != k && u32(o + 16) && u32(o + 20) > raw_at) last = false;
      }
      *error = std::string("is cut short inside its ") + (last ? "last " : "") + "section " + escaped(section.name) +
               ": the file ends after " + std::to_string(size) + " bytes, the section's data runs to byte " +
               std::to_string(uint64_t(raw_at) + copied);
      return false;
    }
    if (copied) memcpy(image_.data() + section.rva, f + raw_at, size_t(std::min<uint64_t>(copied, section.mapped_size)));
    if (section.mapped_size && !section.readable())
      problems_.push_back({"section " + escaped(section.name), "",
                           "has no read flag: Windows maps it without read access, so nothing in it can be read"});
    previous_end = uint64_t(section.rva) + mapped;
    previous = name;
    sections_.push_back(section);
  }
  if (entry_point_) {
    if (!executable(base_ + entry_point_))
      problem("PE header", "the entry point " + hex(base_ + entry_point_) + " is not in the module's code");
    entry_point_ += base_;
  }

  uint32_t directory_count = std::min<uint32_t>({directories, (optional_size - 96) / 8, 16});
  auto directory = [&](uint32_t index, uint32_t* rva, uint32_t* length) {
    *rva = *length = 0;
    if (index >= directory_count) return false;
    *rva = u32(f + optional + 96 + 8 * index);
    *length = u32(f + optional + 96 + 8 * index + 4);
    return *rva != 0 || *length != 0;
  };
  uint32_t rva, length;
  if (directory(5, &rva, &length)) read_relocations(rva, length);
  if (directory(0, &rva, &length)) read_exports(rva, length);
  else export_error_ = "it exports nothing (it has no export table)";
  if (directory(1, &rva, &length)) read_imports(rva, length);
  if (directory(2, &rva, &length)) {
    resource_rva_ = rva;
    resource_size_ = length;
  }
  return true;
}

bool PeImage::map(std::vector<uint8_t> file, uint32_t base, std::string* error) {
  image_.clear();
  sections_.clear();
  relocations_.clear();
  exports_.clear();
  imports_.clear();
  problems_.clear();
  export_error_.clear();
  resource_rva_ = resource_size_ = 0;
  return map_headers(file, base, error);
}

void PeImage::read_relocations(uint32_t rva, uint32_t size) {
  const std::string r = "base relocations";
  if (!readable(base_ + rva, size)) {
    problem(r, "the table (" + hex(base_ + rva) + ", " + std::to_string(size) +
                   " bytes) lies outside the module's readable sections; Windows cannot move the module");
    return;
  }
  const uint32_t delta = base_ - preferred_base_;
  int reported = 0;
  auto report = [&](const std::string& message) {
    if (reported++ < kMaxProblemsPerTable) problem(r, message);
  };
  std::vector<uint32_t> found;
  uint32_t offset = 0;
  while (size - offset >= 8) {
    const uint8_t* block = image_.data() + rva + offset;
    uint32_t page = u32(block), block_size = u32(block + 4);
    if (block_size < 8 || block_size > size - offset || block_size % 2) {
      report("the block at offset " + std::to_string(offset) + " has a size of " + std::to_string(block_size) +
             "; the rest of the table is not read");
      break;
    }
    for (uint32_t k = 8; k + 2 <= block_size; k += 2) {
      uint16_t entry = u16(block + k);
      uint32_t type = entry >> 12, target = page + (entry & 0xFFF);
      if (type == 0) continue;  // padding
      if (type != 3) {
        report("an entry for " + hex(base_ + target) + " has type " + std::to_string(type) +
               ", which a 32-bit module does not use");
        continue;
      }
      if (uint64_t(target) + 4 > image_.size() || target < page) {
        report("an entry patches " + hex(base_ + target) + ", outside the module");
        continue;
      }
      if (found.size() == kMaxRelocations) {
        report("has more than " + std::to_string(kMaxRelocations) + " entries; the rest are not read");
        break;
      }
      found.push_back(base_ + target);
    }
    offset += block_size;
    if (found.size() == kMaxRelocations) break;
  }
  std::sort(found.begin(), found.end());
  for (size_t k = 1; k < found.size(); ++k)
    if (found[k] - found[k - 1] < 4)
      report("the words at " + hex(found[k - 1]) + " and " + hex(found[k]) + " overlap; a moved module gets both wrong");
  for (uint32_t va : found) {
    uint8_t* p = image_.data() + (va - base_);
    uint32_t word = u32(p) + delta;
    memcpy(p, &word, 4);
  }
  relocations_ = std::move(found);
  if (reported > kMaxProblemsPerTable)
    problem(r, std::to_string(reported - kMaxProblemsPerTable) + " more problems of this table are not listed");
}

void PeImage::read_exports(uint32_t rva, uint32_t size) {
  uint8_t d[40];
  if (!readable(base_ + rva, 40) || !read(base_ + rva, d, 40)) {
    export_error_ = "its export table lies outside the module's readable sections";
    return;
  }
  uint32_t functions = u32(d + 20), names = u32(d + 24);
  uint32_t function_table = u32(d + 28), name_table = u32(d + 32), ordinal_table = u32(d + 36);
  if (names > kMaxExportNames || functions > kMaxExportNames) {
    export_error_ = "its export table is damaged (" + std::to_string(functions) + " entries, " + std::to_string(names) + " names)";
    return;
  }
  if (!readable(base_ + function_table, 4 * functions) || !readable(base_ + name_table, 4 * names) ||
      !readable(base_ + ordinal_table, 2 * names)) {
    export_error_ = "its export table is damaged (its lists lie outside the module's readable sections)";
    return;
  }
  for (uint32_t k = 0; k < names; ++k) {
    uint32_t name_rva = 0, ordinal16 = 0;
    read_u32(base_ + name_table + 4 * k, &name_rva);
    read(base_ + ordinal_table + 2 * k, &ordinal16, 2);
    PeExport e;
    std::string why;
    if (!read_text(base_ + name_rva, kMaxNameLength, &e.name, &why)) {
      export_error_ = "its export table is damaged (name " + std::to_string(k + 1) + " " + why + ")";
      exports_.clear();
      return;
    }
    if (ordinal16 >= functions) {
      export_error_ = "its export table is damaged (\"" + escaped(e.name) + "\" names entry " +
                      std::to_string(ordinal16) + " of " + std::to_string(functions) + ")";
      exports_.clear();
      return;
    }
    read_u32(base_ + function_table + 4 * ordinal16, &e.rva);
    e.forwarded = e.rva >= rva && e.rva - rva < size;
    exports_.push_back(e);
  }
}

void PeImage::read_imports(uint32_t rva, uint32_t size) {
  (void)size;  // the table ends at its null descriptor, as the loader reads it
  const std::string r = "import table";
  size_t total = 0;
  for (uint32_t k = 0;; ++k) {
    if (k == kMaxImportLibraries) {
      problem(r, "has no end (a null entry) within " + std::to_string(kMaxImportLibraries) + " libraries");
      return;
    }
    uint8_t d[20];
    uint32_t at = base_ + rva + 20 * k;
    if (!readable(at, 20) || !read(at, d, 20)) {
      problem(r, "runs past the module's readable sections without its null end after " + std::to_string(k) +
                     " libraries; Windows cannot load the module");
      return;
    }
    uint32_t names = u32(d), name = u32(d + 12), addresses = u32(d + 16);
    if (name == 0 && addresses == 0) return;
    PeImportedLibrary library;
    std::string why;
    if (!read_text(base_ + name, kMaxNameLength, &library.name, &why)) {
      problem(r, "library " + std::to_string(k + 1) + ": its name " + why + "; Windows cannot load the module");
      return;
    }
    std::string who = "library " + std::to_string(k + 1) + " (" + escaped(library.name) + ")";
    uint32_t thunks = names ? names : addresses;
    for (uint32_t j = 0;; ++j) {
      uint32_t thunk;
      if (j == kMaxImportsPerLibrary) {
        problem(r, who + ": its list of functions has no end within " + std::to_string(kMaxImportsPerLibrary) + " entries");
        break;
      }
      if (!readable(base_ + thunks + 4 * j, 4) || !read_u32(base_ + thunks + 4 * j, &thunk)) {
        problem(r, who + ": its list of functions runs past the module's readable sections; Windows cannot load the module");
        break;
      }
      if (thunk == 0) break;
      if (++total > kMaxImports) {
        problem(r, "imports more than " + std::to_string(kMaxImports) + " functions; the rest are not read");
        imports_.push_back(library);
        return;
      }
      if (thunk & 0x80000000u) {
        library.functions.push_back("#" + std::to_string(thunk & 0xFFFF));
        continue;
      }
      std::string function;
      if (!read_text(base_ + thunk + 2, kMaxNameLength, &function, &why)) {
        problem(r, who + ": function " + std::to_string(j + 1) + "'s name " + why + "; Windows cannot load the module");
        break;
      }
      library.functions.push_back(function);
    }
    imports_.push_back(library);
  }
}

const PeSection* PeImage::section_at(uint32_t va) const {
  if (va < base_) return nullptr;
  uint32_t rva = va - base_;
  for (const PeSection& s : sections_)
    if (rva >= s.rva && rva - s.rva < s.mapped_size) return &s;
  return nullptr;
}

bool PeImage::inside(uint32_t va, uint32_t n) const {
  return va >= base_ && uint64_t(va - base_) + n <= image_.size();
}

bool PeImage::readable(uint32_t va, uint32_t n) const {
  if (!inside(va, n ? n : 1)) return false;
  uint64_t at = va - base_, end = at + (n ? n : 1);
  while (at < end) {
    if (at < headers_size_) {
      at = headers_size_;
      continue;
    }
    const PeSection* s = section_at(uint32_t(base_ + at));
    if (!s || !s->readable()) return false;
    at = uint64_t(s->rva) + s->mapped_size;
  }
  return true;
}

bool PeImage::writable(uint32_t va, uint32_t n, const PeSection** not_writable) const {
  if (not_writable) *not_writable = nullptr;
  if (!inside(va, n ? n : 1)) return false;
  uint64_t at = va - base_, end = at + (n ? n : 1);
  while (at < end) {
    const PeSection* s = section_at(uint32_t(base_ + at));
    if (!s || !s->writable() || !s->readable()) {
      if (not_writable) *not_writable = s;
      return false;
    }
    at = uint64_t(s->rva) + s->mapped_size;
  }
  return true;
}

bool PeImage::executable(uint32_t va) const {
  const PeSection* s = section_at(va);
  return s && s->executable();
}

bool PeImage::read(uint32_t va, void* out, uint32_t n) const {
  if (!inside(va, n)) return false;
  memcpy(out, image_.data() + (va - base_), n);
  return true;
}

bool PeImage::read_text(uint32_t va, size_t max, std::string* out, std::string* why) const {
  out->clear();
  for (size_t k = 0;; ++k) {
    if (k > max) {
      *why = "has no NUL within " + std::to_string(max) + " characters";
      return false;
    }
    if (!readable(uint32_t(va + k), 1)) {
      *why = k == 0 ? "points outside the module's readable sections (" + hex(va) + ")"
                    : "runs past the module's readable sections without its NUL";
      return false;
    }
    char c = char(image_[va - base_ + k]);
    if (!c) return true;
    *out += c;
  }
}

bool PeImage::relocated(uint32_t va) const {
  return std::binary_search(relocations_.begin(), relocations_.end(), va);
}

bool PeImage::relocation_within(uint32_t va, uint32_t n) const {
  auto it = std::lower_bound(relocations_.begin(), relocations_.end(), va);
  return it != relocations_.end() && uint64_t(*it) < uint64_t(va) + n;
}

std::vector<uint32_t> PeImage::relocations_within(uint32_t va, uint32_t n) const {
  std::vector<uint32_t> out;
  for (auto it = std::lower_bound(relocations_.begin(), relocations_.end(), va);
       it != relocations_.end() && uint64_t(*it) + 4 <= uint64_t(va) + n; ++it)
    out.push_back(*it);
  return out;
}

const PeExport* PeImage::find_export(const std::string& name) const {
  for (const PeExport& e : exports_)
    if (e.name == name) return &e;
  return nullptr;
}

bool PeImage::find_resource(uint32_t type, uint32_t id, uint32_t* va, uint32_t* size, std::string* why) const {
  if (!resource_rva_ && !resource_size_) {
    *why = "is not among the module's resources (it has none)";
    return false;
  }
  auto damaged = [&](const std::string& what) {
    *why = "cannot be found: the module's resource directory is damaged (" + what + ")";
    return false;
  };
  if (!readable(base_ + resource_rva_, resource_size_)) return damaged("it lies outside the module's readable sections");
  const uint8_t* rsrc = image_.data() + resource_rva_;
  // One level of the tree: the entry for `wanted` (any entry when `any`),
  // returning its offset word (high bit: a subdirectory).
  auto entry = [&](uint32_t dir, uint32_t wanted, bool any, uint32_t* offset) -> int {
    if (uint64_t(dir) + 16 > resource_size_) return -1;
    uint32_t named = u16(rsrc + dir + 12), ids = u16(rsrc + dir + 14);
    if (named + ids > kMaxResourceEntries || uint64_t(dir) + 16 + 8 * uint64_t(named + ids) > resource_size_) return -1;
    for (uint32_t k = any ? 0 : named; k < named + ids; ++k) {
      const uint8_t* e = rsrc + dir + 16 + 8 * k;
      if (any || u32(e) == wanted) {
        *offset = u32(e + 4);
        return 1;
      }
    }
    return 0;
  };
  uint32_t offset;
  int found = entry(0, type, false, &offset);
  if (found < 0) return damaged("its root lies past its end");
  if (found == 0) {
    *why = "is not among the module's resources";
    return false;
  }
  if (!(offset & 0x80000000u)) return damaged("the type entry is no directory");
  found = entry(offset & 0x7FFFFFFF, id, false, &offset);
  if (found < 0) return damaged("a directory lies past its end");
  if (found == 0) {
    *why = "is not among the module's resources";
    return false;
  }
  if (!(offset & 0x80000000u)) return damaged("the id entry is no directory");
  found = entry(offset & 0x7FFFFFFF, 0, true, &offset);
  if (found < 0) return damaged("a language directory lies past its end");
  if (found == 0) return damaged("the resource has no language entry");
  if (offset & 0x80000000u) return damaged("the language entry is a directory, not data");
  if (uint64_t(offset) + 16 > resource_size_) return damaged("a data entry lies past its end");
  uint32_t data_rva = u32(rsrc + offset), data_size = u32(rsrc + offset + 4);
  if (!readable(base_ + data_rva, data_size)) {
    *why = "lies outside the module's readable sections (" + hex(base_ + data_rva) + ", " + std::to_string(data_size) +
           " bytes)";
    return false;
  }
  *va = base_ + data_rva;
  *size = data_size;
  return true;
}

}  // namespace bench
