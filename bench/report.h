// How show and sweep print what the worker reported: element lines, JSON
// fields, fonts, and the endings (a load error, a module failure).

#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <string>
#include <vector>

#include "json.h"
#include "options.h"
#include "session.h"
#include "text.h"

namespace bench {


// One element as a line of text; one element as a JSON object.
std::string describe(const ElementInfo& e);
void element_json(Json& j, const ElementInfo& e);
// What a click reached: "list[7]: called callback 0x..., which returned 0",
// "list[2]: sent event 65897", "list[3]: did nothing" or "no clickable region".
std::string click_reached(const ClickInfo& c);
// A frame's elements in one line, for the sweep.
std::string summary(const GaugeState& state);

void fonts_json(Json& j, const std::vector<host::FontChoice>& fonts);
void print_fonts(const std::vector<host::FontChoice>& fonts);
// Each face once, the first choice made for it.
std::vector<host::FontChoice> merge_fonts(std::vector<host::FontChoice> a, const std::vector<host::FontChoice>& b);

// The module could not be run: one line on standard error (and a JSON
// document naming the error); returns status 2.
int cannot_run(const Options& o, const std::string& reason);

void failure_json(Json& j, const ModuleFailure& f);

// Writes the picture to --out; false after a message on standard error.
bool write_picture(const host::Picture& picture, const Options& o);

}  // namespace bench

#endif  // BENCH_REPORT_H
