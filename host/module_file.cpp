/*
 * Reads the PE headers and import table from a module file's bytes, and turns header facts and
 * Windows load errors into phrases for a message. Parsing goes from the headers to the section
 * table to the imports, and what was found before a failed read is kept in the result. When
 * Windows reports a missing library, the file is read from disk and its imports are searched for
 * one by one, to name the first that cannot be found.
 */
#include "module_file.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "wide_text.h"

namespace host {

namespace {

// Little-endian, like get32. Testing at > size first keeps size - at from wrapping, and the
// subtraction avoids the overflow that at + 2 could have.
bool get16(const uint8_t* data, size_t size, size_t at, uint16_t* out) {
  if (at > size || size - at < 2) return false;
  *out = uint16_t(data[at] | data[at + 1] << 8);
  return true;
}

bool get32(const uint8_t* data, size_t size, size_t at, uint32_t* out) {
  if (at > size || size - at < 4) return false;
  *out = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
  return true;
}

}  // namespace

ModuleFileInfo read_module_file(const uint8_t* data, size_t size) {
  ModuleFileInfo info;
  uint32_t pe = 0, signature = 0;
  // The size test comes first, so the two letters and the header offset at byte 60 lie inside the
  // data.
  if (size < 64 || data[0] != 'M' || data[1] != 'Z' || !get32(data, size, 60, &pe) || !get32(data, size, pe, &signature) ||
      signature != 0x00004550)
    return info;
  info.windows_program = true;
  uint16_t sections = 0, optional_size = 0, flags = 0, magic = 0;
  if (!get16(data, size, pe + 4, &info.machine) || !get16(data, size, pe + 6, &sections) ||
      !get16(data, size, pe + 20, &optional_size) || !get16(data, size, pe + 22, &flags))
    return info;
  info.library = (flags & 0x2000) != 0;
  size_t optional = pe + 24;
  // 0x10B marks the 32-bit optional header. The offsets 92 and 96 below hold for that layout, so a
  // 64-bit file returns here with its machine and library flag but no imports.
  if (!get16(data, size, optional, &magic) || magic != 0x10B) return info;
  uint32_t import_rva = 0, directories = 0;
  // Directory entries take 8 bytes each from offset 96 and the import table is the second, hence
  // 96 + 8 and the need for two entries.
  if (!get32(data, size, optional + 92, &directories) || directories < 2 ||
      !get32(data, size, optional + 96 + 8, &import_rva) || import_rva == 0)
    return info;
  size_t table = optional + optional_size;
  // Turns an address in the loaded image into a file offset through the section that holds it. For
  // a section at 0x1000 with raw data at 0x400, address 0x1010 gives 0x400 + 0x10 = 0x410. An
  // offset past the end of the file fails.
  auto to_offset = [&](uint32_t rva, size_t* out) {
    for (uint16_t k = 0; k < sections && k < 96; ++k) {
      uint32_t virtual_size, address, raw_size, raw;
      size_t at = table + size_t(k) * 40;
      if (!get32(data, size, at + 8, &virtual_size) || !get32(data, size, at + 12, &address) ||
          !get32(data, size, at + 16, &raw_size) || !get32(data, size, at + 20, &raw))
        return false;
      uint32_t span = virtual_size > raw_size ? virtual_size : raw_size;
      if (rva >= address && rva - address < span) {
        *out = size_t(raw) + (rva - address);
        return *out < size;
      }
    }
    return false;
  };
  size_t at;
  if (!to_offset(import_rva, &at)) return info;
  // Import descriptors are 20 bytes long with the name's address at byte 12; a zero there ends the
  // table. The cap bounds a table without that end.
  for (int k = 0; k < 256; ++k, at += 20) {
    uint32_t name_rva = 0, lookup = 0;
    if (!get32(data, size, at, &lookup) || !get32(data, size, at + 12, &name_rva) || name_rva == 0) break;
    size_t name;
    if (!to_offset(name_rva, &name)) break;
    std::string text;
    while (name < size && data[name] && text.size() < 256) text += char(data[name++]);
    info.imports.push_back(text);
  }
  return info;
}

std::string header_problem(const ModuleFileInfo& info) {
  if (!info.windows_program) return "is not a gauge module: not a Windows library (no MZ and PE headers)";
  if (info.machine == 0x8664) return "is a 64-bit library; gauge modules are 32-bit Windows libraries";
  if (info.machine != 0x14C) {
    char text[96];
    snprintf(text, sizeof text, "is not a gauge module: a library for another processor (machine 0x%04X)",
             unsigned(info.machine));
    return text;
  }
  if (!info.library) return "is not a gauge module: a Windows program, not a library";
  return "";
}

bool read_whole_file(const std::string& path, size_t limit, std::vector<uint8_t>* out, std::string* error) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Taken before the attribute query, which can replace the last error.
    DWORD why = GetLastError();
    // CreateFileW refuses a folder opened with these flags, so the attributes are what tell a
    // folder from an unreadable file.
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      *error = "is a folder, not a gauge module";
    else if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_INVALID_NAME)
      *error = "no such file";
    else
      *error = "cannot be read (error " + std::to_string(why) + ")";
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
  if (uint64_t(size.QuadPart) > limit) {
    CloseHandle(file);
    *error = "is " + std::to_string(size.QuadPart) + " bytes, larger than any gauge module (at most " +
             std::to_string(limit) + ")";
    return false;
  }
  out->assign(size_t(size.QuadPart), 0);
  DWORD got = 0;
  // An empty file succeeds without a read; a short read counts as a failure.
  bool ok = out->empty() || (ReadFile(file, out->data(), DWORD(out->size()), &got, nullptr) && got == out->size());
  CloseHandle(file);
  if (!ok) *error = "cannot be read";
  return ok;
}

std::string load_error_text(const std::string& path, unsigned long error) {
  if (error == ERROR_MOD_NOT_FOUND) {
    std::vector<uint8_t> data;
    std::string ignored;
    if (read_whole_file(path, 64u << 20, &data, &ignored)) {
      // The imports are a member of the returned temporary, and the loop's reference to them keeps
      // the whole temporary alive.
      for (const std::string& name : read_module_file(data.data(), data.size()).imports) {
        wchar_t found[MAX_PATH];
        if (!SearchPathW(nullptr, wide(name).c_str(), nullptr, MAX_PATH, found, nullptr))
          return "it needs the library " + name + ", which is not installed";
      }
    }
    // Reached when the file cannot be read or its direct imports were found, so the missing
    // library may be one further down.
    return "a library it needs, or one of theirs, is not installed (error 126)";
  }
  if (error == ERROR_BAD_EXE_FORMAT) return "Windows cannot load it as a 32-bit library (error 193)";
  if (error == ERROR_PROC_NOT_FOUND) return "it imports a routine that its library does not have (error 127)";
  if (error == ERROR_DLL_INIT_FAILED) return "its entry routine refused to load (error 1114)";
  return "Windows could not load it as a library (error " + std::to_string(error) + ")";
}

}  // namespace host
