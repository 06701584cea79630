// What the host reads from a module's file before and after asking Windows
// to load it: the headers' word on what kind of library it is, and the
// libraries it imports. Every read is bounded; the file is untrusted.

#ifndef HOST_MODULE_FILE_H
#define HOST_MODULE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace host {

struct ModuleFileInfo {
  bool windows_program = false;  // MZ and PE headers
  uint16_t machine = 0;          // 0x14C: 32-bit x86, 0x8664: 64-bit x86
  bool library = false;          // the DLL flag
  std::vector<std::string> imports;  // the libraries its import table names
};

// Reads the headers and import table of a module file's bytes.
ModuleFileInfo read_module_file(const uint8_t* data, size_t size);

// Why a file cannot be a gauge module by its headers alone ("is a 64-bit
// library; ..."), empty when the headers are those of a 32-bit library.
std::string header_problem(const ModuleFileInfo& info);

// A load failure in words: the missing library by name, a 64-bit library,
// or Windows' error number.
std::string load_error_text(const std::string& path, unsigned long error);

// The file's bytes, at most `limit` of them; false with a reason.
bool read_whole_file(const std::string& path, size_t limit, std::vector<uint8_t>* out, std::string* error);

}  // namespace host

#endif  // HOST_MODULE_FILE_H
