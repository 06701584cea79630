// Text conversions of gaugebench: UTF-8 inside, UTF-16 for Windows calls,
// and module text made safe to print.

#ifndef BENCH_TEXT_H
#define BENCH_TEXT_H

#include <windows.h>

#include <stdio.h>

#include <string>

#include "wide_text.h"

namespace bench {

// A 32-bit word as messages show it: 0x1234ABCD.
inline std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", unsigned(v));
  return text;
}

// A value as messages show it: up to ten significant digits.
inline std::string number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

using host::wide;

inline std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Text from a module as it may be printed: every byte outside printable
// ASCII as \xNN, so no terminal control sequence gets through.
inline std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

}  // namespace bench

#endif  // BENCH_TEXT_H
