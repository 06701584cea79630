// One problem that gaugebench check reports.

#ifndef BENCH_CHECK_PROBLEM_H
#define BENCH_CHECK_PROBLEM_H

#include <stdio.h>

#include <string>

namespace bench {

// A text from a module file (names, messages that quote it), safe to
// print: backslash, quote, control characters and every byte outside
// printable ASCII are written as escapes, so a module cannot move the
// terminal's cursor or fake a line of its own. The file gives no
// encoding, so bytes from 0x80 up are shown as \xNN too.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

struct Problem {
  std::string record;   // "GaugeHeader", "element 3 (needle, bitmap 8192)", "import table", ...
  std::string field;    // "version", "calibration table", ...; empty for the record as a whole
  std::string message;  // what is wrong, with the values found

  // One line: "record, field: message".
  std::string line() const {
    return field.empty() ? record + ": " + message : record + ", " + field + ": " + message;
  }
};

}  // namespace bench

#endif  // BENCH_CHECK_PROBLEM_H
