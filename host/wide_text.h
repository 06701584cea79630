// UTF-8 text as the wide (UTF-16) string that Windows' file and library
// calls take, so paths in any script reach them whole.

#ifndef HOST_WIDE_TEXT_H
#define HOST_WIDE_TEXT_H

#include <windows.h>

#include <string>

namespace host {

inline std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

}  // namespace host

#endif  // HOST_WIDE_TEXT_H
