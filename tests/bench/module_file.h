// A copy of a module file to damage for the check's tests: its bytes,
// addressed by the addresses the module has at its preferred base, read
// with a reader of the tests' own (not the one under test).

#ifndef TESTS_BENCH_MODULE_FILE_H
#define TESTS_BENCH_MODULE_FILE_H

#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

class ModuleFile {
 public:
  explicit ModuleFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
      ADD_FAILURE() << "cannot read " << path;
      return;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }

  std::vector<uint8_t> bytes;

  uint32_t pe() const { return get32(0x3C); }
  uint32_t optional() const { return pe() + 24; }
  uint32_t base() const { return get32(optional() + 28); }
  uint32_t image_size() const { return get32(optional() + 56); }
  uint32_t end() const { return base() + image_size(); }  // one past the image
  uint32_t sections() const { return get16(pe() + 6); }
  uint32_t section_header(uint32_t k) const { return optional() + get16(pe() + 20) + 40 * k; }
  uint32_t directory(int k, uint32_t* size = nullptr) const {
    if (size) *size = get32(optional() + 96 + 8 * k + 4);
    return get32(optional() + 96 + 8 * k);
  }
  std::string section_name(uint32_t k) const { return std::string(reinterpret_cast<const char*>(&bytes[section_header(k)]), strnlen(reinterpret_cast<const char*>(&bytes[section_header(k)]), 8)); }
  // The section header of the named section.
  uint32_t section(const std::string& name) const {
    for (uint32_t k = 0; k < sections(); ++k)
      if (section_name(k) == name) return section_header(k);
    ADD_FAILURE() << "no section " << name;
    return section_header(0);
  }
  // The section header of the section holding address `va`.
  uint32_t section_of(uint32_t va) const {
    uint32_t rva = va - base();
    for (uint32_t k = 0; k < sections(); ++k) {
      uint32_t h = section_header(k), at = get32(h + 12), size = get32(h + 8);
      if (rva >= at && rva < at + size) return h;
    }
    ADD_FAILURE() << "no section holds " << va;
    return section_header(0);
  }

  // The file offset of address `va`, which must lie in a section's data.
  uint32_t offset(uint32_t va) const {
    uint32_t rva = va - base();
    for (uint32_t k = 0; k < sections(); ++k) {
      uint32_t h = section_header(k), at = get32(h + 12), raw = get32(h + 16);
      if (rva >= at && rva < at + raw) return get32(h + 20) + (rva - at);
    }
    ADD_FAILURE() << "address " << va << " has no bytes in the file";
    return 0;
  }
  uint32_t u32(uint32_t va) const { return get32(offset(va)); }
  void put32(uint32_t va, uint32_t v) { set32(offset(va), v); }
  void put_double(uint32_t va, double v) { memcpy(&bytes[offset(va)], &v, 8); }
  void put_bytes(uint32_t va, const std::string& b) { memcpy(&bytes[offset(va)], b.data(), b.size()); }

  uint32_t export_va(const std::string& name) const {
    uint32_t dir = directory(0) + base();
    uint32_t names = u32(dir + 24), name_table = u32(dir + 32) + base(), ordinals = u32(dir + 36) + base();
    uint32_t functions = u32(dir + 28) + base();
    for (uint32_t k = 0; k < names; ++k) {
      uint32_t at = offset(u32(name_table + 4 * k) + base());
      if (name == reinterpret_cast<const char*>(&bytes[at])) {
        uint16_t ordinal = uint16_t(get16(offset(ordinals + 2 * k)));
        return u32(functions + 4 * ordinal) + base();
      }
    }
    ADD_FAILURE() << "no export " << name;
    return 0;
  }
  // The file offset of an export's name text.
  uint32_t export_name_offset(const std::string& name) const {
    uint32_t dir = directory(0) + base();
    uint32_t names = u32(dir + 24), name_table = u32(dir + 32) + base();
    for (uint32_t k = 0; k < names; ++k) {
      uint32_t at = offset(u32(name_table + 4 * k) + base());
      if (name == reinterpret_cast<const char*>(&bytes[at])) return at;
    }
    ADD_FAILURE() << "no export " << name;
    return 0;
  }

  uint32_t linkage() const { return export_va("Linkage"); }
  uint32_t gauge() const { return u32(linkage() + 24); }
  uint32_t root() const { return u32(u32(gauge() + 8)); }
  uint32_t child(uint32_t element, int k = 0) const { return u32(u32(element + 40) + 4 * k); }
  // The n-th element down a chain of single-child next lists.
  uint32_t chain(int n) const {
    uint32_t e = root();
    while (n-- > 0) e = child(e);
    return e;
  }
  // The mouse-region list, by its first entry: the whole gauge's parent
  // with the given help id.
  uint32_t mouse_list(uint32_t help_id) const {
    for (uint32_t k = 0; k < sections(); ++k) {
      uint32_t h = section_header(k), at = get32(h + 20), raw = get32(h + 16);
      for (uint32_t p = at; p + 44 <= at + raw; p += 4)
        if (get32(p) == 1 && get32(p + 4) == 0 && get32(p + 16) == 0 && get32(p + 20) == 0xFFFFFFFF && get32(p + 24) == help_id)
          return get32(h + 12) + (p - at) + base();
    }
    ADD_FAILURE() << "no mouse-region list with help id " << help_id;
    return 0;
  }

  // The file offset of the data entry (address, size) of a resource.
  uint32_t resource_entry(uint32_t type, uint32_t id) const {
    uint32_t root = offset(directory(2) + base());
    auto find = [&](uint32_t dir, uint32_t wanted, bool any) -> uint32_t {
      uint32_t named = get16(dir + 12), ids = get16(dir + 14);
      for (uint32_t k = any ? 0 : named; k < named + ids; ++k)
        if (any || get32(dir + 16 + 8 * k) == wanted) return get32(dir + 16 + 8 * k + 4) & 0x7FFFFFFF;
      ADD_FAILURE() << "no resource " << type << "/" << id;
      return 0;
    };
    uint32_t d = root + find(root, type, false);
    d = root + find(d, id, false);
    return root + find(d, 0, true);
  }
  uint32_t resource_va(uint32_t type, uint32_t id) const { return get32(resource_entry(type, id)) + base(); }

  // The file offset of the relocation entry that patches `va`.
  uint32_t relocation_entry(uint32_t va) const {
    uint32_t size, at = offset(directory(5, &size) + base()), stop = at + size;
    while (at + 8 <= stop) {
      uint32_t page = get32(at), block = get32(at + 4);
      if (block < 8) break;
      for (uint32_t k = 8; k + 2 <= block; k += 2) {
        uint32_t e = get16(at + k);
        if (e >> 12 == 3 && page + (e & 0xFFF) + base() == va) return at + k;
      }
      at += block;
    }
    ADD_FAILURE() << "no relocation patches " << va;
    return 0;
  }
  // Turns the relocation of `va` into padding, so nothing patches it.
  void remove_relocation(uint32_t va) { set16(relocation_entry(va), 0); }
  // Moves the relocation of `from` to `to`, in the same 4 KiB page.
  void move_relocation(uint32_t from, uint32_t to) {
    uint32_t at = relocation_entry(from);
    ASSERT_EQ((from - base()) & ~0xFFFu, (to - base()) & ~0xFFFu);
    set16(at, 0x3000 | ((to - base()) & 0xFFF));
  }

  // Makes the last section fill its whole mapped size with bytes from the
  // file, so that records can be written at the very end of the image.
  void extend_last_section() {
    uint32_t h = section_header(sections() - 1);
    uint32_t mapped = image_size() - get32(h + 12);
    uint32_t raw_at = get32(h + 20);
    bytes.resize(raw_at + mapped, 0);
    set32(h + 8, mapped);
    set32(h + 16, mapped);
  }

  uint32_t get32(uint32_t at) const { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24; }
  uint32_t get16(uint32_t at) const { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; }
  void set32(uint32_t at, uint32_t v) { for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(v >> (8 * k)); }
  void set16(uint32_t at, uint32_t v) { bytes[at] = uint8_t(v); bytes[at + 1] = uint8_t(v >> 8); }

  bool write(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
  }
};

// A folder of its own for a test's files, removed with them afterwards.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH_LENGTH];
    DWORD n = GetTempPathA(sizeof base, base);
    path_ = std::string(base, n) + "gaugebench-check-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter()++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::string& f : files_) DeleteFileA(f.c_str());
    RemoveDirectoryA(path_.c_str());
  }
  std::string file(const std::string& name) {
    files_.push_back(path_ + "\\" + name);
    return files_.back();
  }

 private:
  static constexpr DWORD MAX_PATH_LENGTH = 260;
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
  std::vector<std::string> files_;
};

#endif  // TESTS_BENCH_MODULE_FILE_H
