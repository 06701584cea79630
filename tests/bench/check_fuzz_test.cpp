// gaugebench check over thousands of damaged copies of the real modules:
// records, headers, resources, export, import and relocation tables,
// code, and files cut short or grown. Each copy is written to a file and
// checked as the command checks it; whatever the damage, the check ends
// with a verdict (status 0, 1 or 2), its text holds nothing that steers a
// terminal, and its JSON is one valid document. The damage is drawn from
// a fixed seed, so every run checks the same files.

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_command.h"
#include "module_file.h"

namespace {

// A small JSON reader that only says whether a text is exactly one valid
// document (RFC 8259), with no raw control characters in its strings.
class JsonValidator {
 public:
  explicit JsonValidator(const std::string& text) : s_(text) {}
  bool valid() {
    space();
    if (!value(0)) return false;
    space();
    return at_ == s_.size();
  }

 private:
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  bool literal(const char* word) {
    size_t n = strlen(word);
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  bool string() {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      unsigned char c = s_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;  // the writer escapes everything else
      if (c == '\\') {
        if (++at_ >= s_.size()) return false;
        char e = s_[at_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k)
            if (++at_ >= s_.size() || !isxdigit(uint8_t(s_[at_]))) return false;
        } else if (!strchr("\"\\/bfnrt", e)) {
          return false;
        }
      }
    }
    return false;
  }
  bool number() {
    size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ >= s_.size() || !isdigit(uint8_t(s_[at_]))) return false;
    if (s_[at_] == '0') ++at_;
    else while (at_ < s_.size() && isdigit(uint8_t(s_[at_]))) ++at_;
    if (at_ < s_.size() && s_[at_] == '.') {
      if (++at_ >= s_.size() || !isdigit(uint8_t(s_[at_]))) return false;
      while (at_ < s_.size() && isdigit(uint8_t(s_[at_]))) ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (at_ >= s_.size() || !isdigit(uint8_t(s_[at_]))) return false;
      while (at_ < s_.size() && isdigit(uint8_t(s_[at_]))) ++at_;
    }
    return at_ > start;
  }
  bool value(int depth) {
    if (depth > 64 || at_ >= s_.size()) return false;
    char c = s_[at_];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++at_;
      space();
      if (at_ < s_.size() && s_[at_] == close) return ++at_, true;
      for (;;) {
        space();
        if (c == '{') {
          if (!string()) return false;
          space();
          if (at_ >= s_.size() || s_[at_++] != ':') return false;
          space();
        }
        if (!value(depth + 1)) return false;
        space();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        return s_[at_++] == close;
      }
    }
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  const std::string& s_;
  size_t at_ = 0;
};

// SplitMix64: the same damage on every machine and every run.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }

 private:
  uint64_t state_;
};

uint64_t Fnv(const char* text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (; *text; ++text) h = (h ^ uint8_t(*text)) * 0x100000001B3ull;
  return h;
}

enum class Family { kRecords, kHeaders, kResources, kExports, kImports, kRelocations, kCode, kTruncation, kAnywhere };

struct Case {
  const char* module_name;
  const char* path;
  Family family;
  const char* family_name;
};

struct Range {
  uint32_t from, to;  // file offsets, [from, to)
};

// Where in the file each family's damage goes.
std::vector<Range> Ranges(const ModuleFile& m, Family family) {
  auto section = [&](const char* name) -> std::vector<Range> {
    for (uint32_t k = 0; k < m.sections(); ++k) {
      if (m.section_name(k) != name) continue;
      uint32_t h = m.section_header(k), raw = m.get32(h + 20), size = m.get32(h + 16);
      if (size) return {{raw, raw + size}};
    }
    return {};
  };
  switch (family) {
    case Family::kRecords: {
      std::vector<Range> r = section(".data"), more = section(".rdata");
      r.insert(r.end(), more.begin(), more.end());
      return r;
    }
    case Family::kHeaders: return {{0, m.get32(m.optional() + 60)}};
    case Family::kResources: return section(".rsrc");
    case Family::kExports: return section(".edata");
    case Family::kImports: return section(".idata");
    case Family::kRelocations: return section(".reloc");
    case Family::kCode: return section(".text");
    case Family::kTruncation:
    case Family::kAnywhere: return {{0, uint32_t(m.bytes.size())}};
  }
  return {};
}

// A word that breaks the most rules where it lands: null, all ones, the
// sign bit, small counts, addresses at the edges of the image and of its
// sections, the word nearby, or noise.
uint32_t Nasty(Random& r, const ModuleFile& m, uint32_t old) {
  switch (r.below(12)) {
    case 0: return 0;
    case 1: return 0xFFFFFFFF;
    case 2: return 0x80000000u;
    case 3: return 0x7FFFFFFF;
    case 4: return r.below(17);
    case 5: return old + 1;
    case 6: return old - 1;
    case 7: return old ^ (1u << r.below(32));
    case 8: return m.end() - r.below(64);
    case 9: return m.base() + r.below(m.image_size());
    case 10: {
      uint32_t h = m.section_header(r.below(m.sections()));
      return m.base() + m.get32(h + 12) + m.get32(h + 8) - r.below(16);
    }
    default: return uint32_t(r.next());
  }
}

void Damage(Random& r, ModuleFile& m, const std::vector<Range>& ranges, Family family) {
  if (family == Family::kTruncation) {
    uint32_t size = uint32_t(m.bytes.size());
    switch (r.below(4)) {
      case 0: m.bytes.resize(r.below(m.get32(m.optional() + 60) + 1)); return;  // inside the headers
      case 1: m.bytes.resize(size - 1 - r.below(std::min<uint32_t>(size - 1, 0x400))); return;  // the last section
      case 2: m.bytes.resize(r.below(size)); return;
      default: {
        uint32_t extra = 1 + r.below(4096);  // grown by noise
        for (uint32_t k = 0; k < extra; ++k) m.bytes.push_back(uint8_t(r.next()));
        return;
      }
    }
  }
  if (ranges.empty()) return;
  int count = family == Family::kAnywhere ? 1 + int(r.below(8)) : 1 + int(r.below(3));
  for (int k = 0; k < count; ++k) {
    const Range& range = ranges[r.below(uint32_t(ranges.size()))];
    if (range.to <= range.from + 4 || range.to > m.bytes.size()) continue;
    uint32_t at = range.from + r.below(range.to - range.from - 3);
    if (r.below(2) == 0) at &= ~3u;  // records and tables are mostly words on word boundaries
    if (family == Family::kResources && r.below(2) == 0) {
      // A field of a bitmap's information header.
      std::vector<uint32_t> headers;
      for (uint32_t p = range.from; p + 40 <= range.to; p += 4)
        if (m.get32(p) == 40) headers.push_back(p);
      if (!headers.empty()) at = headers[r.below(uint32_t(headers.size()))] + 4 * r.below(10);
    }
    switch (r.below(4)) {
      case 0: m.bytes[at] ^= uint8_t(1 << r.below(8)); break;
      case 1: m.bytes[at] = uint8_t(r.next()); break;
      default: m.set32(at, Nasty(r, m, m.get32(at))); break;
    }
  }
}

// What a panel builder would see must be plain lines: no byte that steers
// a terminal, nothing but line ends below the space.
void ExpectPlainText(const std::string& text, const char* stream, int n) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      ADD_FAILURE() << "case " << n << ": " << stream << " holds byte " << int(c) << ":\n" << text;
      return;
    }
  }
}

constexpr int kCasesPerFamily = 400;

class Fuzz : public ::testing::TestWithParam<Case> {};

TEST_P(Fuzz, EveryDamagedCopyGetsAVerdict) {
  const Case& c = GetParam();
  const ModuleFile original(c.path);
  ASSERT_FALSE(original.bytes.empty());
  const std::vector<Range> ranges = Ranges(original, c.family);
  TempFolder folder;
  const std::string path = folder.file("damaged.gau");
  int statuses[3] = {0, 0, 0};
  for (int n = 0; n < kCasesPerFamily; ++n) {
    Random r(uint64_t(n) * 1000003u + uint64_t(c.family) * 7919u + Fnv(c.module_name));
    ModuleFile m = original;
    Damage(r, m, ranges, c.family);
    ASSERT_TRUE(m.write(path));
    bench::CheckReport report = bench::check_file(path);
    if (!report.error.empty()) EXPECT_TRUE(report.problems.empty()) << "case " << n;
    bench::CheckOutput text = bench::format_check("damaged.gau", report, false);
    bench::CheckOutput json = bench::format_check("damaged.gau", report, true);
    ASSERT_TRUE(text.status >= 0 && text.status <= 2) << "case " << n;
    EXPECT_EQ(text.status, json.status) << "case " << n;
    ++statuses[text.status];
    ExpectPlainText(text.out, "stdout", n);
    ExpectPlainText(text.err, "stderr", n);
    if (text.status == 2) {
      EXPECT_EQ(text.out, "") << "case " << n;
      EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << "case " << n << ": " << text.err;
    } else {
      EXPECT_EQ(text.err, "") << "case " << n;
      EXPECT_EQ(text.status == 0, report.problems.empty()) << "case " << n;
    }
    EXPECT_TRUE(JsonValidator(json.out).valid()) << "case " << n << ":\n" << json.out;
  }
  printf("%s, %s: %d clean, %d with problems, %d not a gauge module\n", c.module_name, c.family_name, statuses[0],
         statuses[1], statuses[2]);
  // Damage inside the records must mostly be read and reported, not refused.
  if (c.family == Family::kRecords || c.family == Family::kCode) EXPECT_GT(statuses[0] + statuses[1], kCasesPerFamily / 2);
}

std::vector<Case> Cases() {
  struct Module {
    const char* name;
    const char* path;
  };
  std::vector<Module> modules = {{"rev_light", MODULE_REV_LIGHT}, {"gen_light", MODULE_GEN_LIGHT}};
#ifdef MODULE_TIT
  modules.push_back({"tit", MODULE_TIT});
#endif
#ifdef MODULE_AIRSPEED
  modules.push_back({"airspeed", MODULE_AIRSPEED});
#endif
  const std::pair<Family, const char*> families[] = {
      {Family::kRecords, "records"},         {Family::kHeaders, "headers"}, {Family::kResources, "resources"},
      {Family::kExports, "exports"},         {Family::kImports, "imports"}, {Family::kRelocations, "relocations"},
      {Family::kCode, "code"},               {Family::kTruncation, "truncation"}, {Family::kAnywhere, "anywhere"},
  };
  std::vector<Case> cases;
  for (const Module& m : modules)
    for (const auto& [family, name] : families) cases.push_back({m.name, m.path, family, name});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DamagedCopies, Fuzz, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.module_name) + "_" + info.param.family_name;
});

}  // namespace
