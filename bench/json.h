// A small streaming JSON writer for gaugebench's --json output.

#ifndef BENCH_JSON_H
#define BENCH_JSON_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace bench {

// Appends straight to one string, so calls must come in document order: in an object each key is
// followed by one value, and each object() or array() needs its end(). For example
// object().field("a", 1).field("b", 2).end() gives {"a":1,"b":2}.
class Json {
 public:
  Json& object() { open('{'); return *this; }
  Json& array() { open('['); return *this; }
  Json& end() {
    // The innermost open bracket decides which one closes, so a container must be open here. The
    // closed container counts as an item of its parent, hence first_ becomes false.
    char c = stack_.back() == '{' ? '}' : ']';
    stack_.pop_back();
    out_ += c;
    first_ = false;
    return *this;
  }
  Json& key(const std::string& k) {
    comma();
    quote(k);
    out_ += ':';
    keyed_ = true;
    return *this;
  }
  Json& value(const std::string& s) { comma(); quote(s); return *this; }
  // Without this overload a string literal would convert to bool rather than to std::string and be
  // written as true.
  Json& value(const char* s) { return s ? value(std::string(s)) : null(); }
  Json& value(bool b) { comma(); out_ += b ? "true" : "false"; return *this; }
  Json& value(int v) { comma(); out_ += std::to_string(v); return *this; }
  Json& value(int64_t v) { comma(); out_ += std::to_string(v); return *this; }
  Json& value(uint32_t v) { comma(); out_ += std::to_string(v); return *this; }
  // Numbers that are not finite have no JSON form; they are written as strings.
  Json& value(double v) {
    if (!isfinite(v)) return value(std::string(isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"));
    comma();
    char text[32];
    snprintf(text, sizeof text, "%.17g", v);
    // The shortest form that reads back as the same double.
    for (int digits = 1; digits <= 17; ++digits) {
      // Tries ever more digits until the text reads back equal: 0.1 stops at one digit instead of
      // giving 0.10000000000000001.
      char shorter[32];
      snprintf(shorter, sizeof shorter, "%.*g", digits, v);
      if (strtod(shorter, nullptr) == v) {
        snprintf(text, sizeof text, "%s", shorter);
        break;
      }
    }
    out_ += text;
    return *this;
  }
  Json& null() { comma(); out_ += "null"; return *this; }

  template <typename T>
  Json& field(const std::string& k, const T& v) { key(k); return value(v); }

  const std::string& text() const { return out_; }

 private:
  void open(char c) {
    comma();
    out_ += c;
    stack_.push_back(c);
    first_ = true;
  }
  void comma() {
    // A value right after its key takes no comma; the key has already written the one that
    // separates the pair.
    if (keyed_) {
      keyed_ = false;
      return;
    }
    if (!stack_.empty() && !first_) out_ += ',';
    first_ = false;
  }
  void quote(const std::string& s) {
    out_ += '"';
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += char(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char esc[8];
        snprintf(esc, sizeof esc, "\\u%04x", c);
        out_ += esc;
      } else {
        out_ += char(c);
      }
    }
    out_ += '"';
  }

  std::string out_;
  std::vector<char> stack_;
  bool first_ = true;
  bool keyed_ = false;
};

}  // namespace bench

#endif  // BENCH_JSON_H
