/*
 * Turns the result of a module check into printed output and an exit status. check_command runs
 * check_file and hands its report to format_check, which builds both output strings and the status
 * without printing; check_command then writes them. A thrown exception becomes a report holding
 * only an error, so it comes out in the same form as a file that could not be read.
 */
#include "check_command.h"

#include <stdio.h>

#include <exception>
#include <new>

#include "json.h"

namespace bench {

namespace {

// Each control character, and each byte from `top` on, as \xNN.
std::string escape_bytes(const std::string& text, unsigned top) {
  std::string out;
  // Reading bytes as unsigned char makes 0x80 and up compare as 128 to 255 instead of negative.
  // With top 0x7F the byte 0xE9 becomes \xE9; with top 0x100 no byte reaches the limit, so UTF-8
  // letters pass unchanged.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c >= top) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Every byte that could steer a terminal shown as an escape; the messages
// already escape what they quote from the module, so backslashes stay.
std::string terminal_safe(const std::string& text) { return escape_bytes(text, 0x7F); }

// A path as the user gave it may hold any letters; only control
// characters are escaped.
std::string shown(const std::string& name) { return escape_bytes(name, 0x100); }

std::string count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

CheckOutput format_check(const std::string& shown_name, const CheckReport& report, bool json) {
  CheckOutput o;
  if (!report.error.empty()) {
    o.status = kCheckNotAModule;
    o.err = "gaugebench: " + shown(shown_name) + ": " + terminal_safe(report.error) + "\n";
    if (json) {
      Json j;
      j.object().field("module", shown_name).field("error", report.error).end();
      o.out = j.text() + "\n";
    }
    return o;
  }
  o.status = report.problems.empty() ? kCheckClean : kCheckProblems;
  if (json) {
    Json j;
    j.object().field("module", shown_name).key("gauge");
    if (report.has_gauge_name) j.value(report.gauge_name); else j.null();
    j.field("elements", report.elements);
    // -1 means no list was found and becomes null, which leaves 0 to mean an empty list.
    if (report.mouse_regions >= 0) j.field("mouse_regions", report.mouse_regions); else j.key("mouse_regions").null();
    j.field("mouse_list_checked", report.mouse_list_checked).field("mouse_list_note", report.mouse_list_note);
    j.field("clean", report.problems.empty()).key("problems").array();
    for (const Problem& p : report.problems)
      j.object().field("record", p.record).field("field", p.field).field("message", p.message).field("line", p.line()).end();
    j.end().key("imports").array();
    for (const PeImportedLibrary& library : report.imports) {
      j.object().field("library", library.name).key("functions").array();
      for (const std::string& f : library.functions) j.value(f);
      j.end().end();
    }
    j.end().end();
    o.out = j.text() + "\n";
    return o;
  }
  for (const Problem& p : report.problems) o.out += terminal_safe(p.line()) + "\n";
  // When no list was checked, the first 11 characters of the note choose the wording: a note that
  // begins with "not checked" is printed after "mouse-region list", and another note, or an empty
  // one, gives "no mouse-region list".
  std::string list = report.mouse_list_checked ? "a mouse-region list of " + count(size_t(report.mouse_regions), "entry", "entries")
                     : report.mouse_list_note.compare(0, 11, "not checked") == 0
                         ? "mouse-region list " + terminal_safe(report.mouse_list_note)
                         : std::string("no mouse-region list");
  std::string name = shown(shown_name);
  if (report.problems.empty()) {
    std::string gauge = report.has_gauge_name ? "\"" + escaped(report.gauge_name) + "\"" : "(no name)";
    o.out += name + ": " + gauge + ", " + count(size_t(report.elements), "element", "elements") + ", " + list + ": no problems found\n";
  } else {
    o.out += name + ": " + count(report.problems.size(), "problem", "problems") + " found" +
             (report.mouse_list_checked || report.mouse_list_note.compare(0, 11, "not checked") != 0
                  ? ""
                  : "; the mouse-region list was not checked") +
             "\n";
  }
  return o;
}

int check_command(const std::string& shown_name, const std::string& path, bool json) {
  CheckOutput o;
  try {
    // Formatting is inside the try as well, so an exception there is also reported. bad_alloc
    // derives from std::exception and must be caught first to get its own message.
    o = format_check(shown_name, check_file(path), json);
  } catch (const std::bad_alloc&) {
    CheckReport failed;
    failed.error = "could not be checked: gaugebench ran out of memory";
    o = format_check(shown_name, failed, json);
  } catch (const std::exception& e) {
    CheckReport failed;
    failed.error = std::string("could not be checked: ") + e.what();
    o = format_check(shown_name, failed, json);
  }
  fwrite(o.out.data(), 1, o.out.size(), stdout);
  // Flushed before standard error is written, so the two keep this order when both go to the same
  // place.
  fflush(stdout);
  fwrite(o.err.data(), 1, o.err.size(), stderr);
  fflush(stderr);
  return o.status;
}

}  // namespace bench
