// The small part of HTTP/1.1 the view's page needs, parsed as hostile
// input: every request is bounded in size, every field checked, and
// anything the page would never send is refused with a status code.

#ifndef BENCH_VIEW_HTTP_H
#define BENCH_VIEW_HTTP_H

#include <stddef.h>

#include <map>
#include <string>

namespace view {

constexpr size_t kMaxHeaderBytes = 8192;   // request line and headers
constexpr size_t kMaxBodyBytes = 16384;    // the page posts a few fields at most
constexpr size_t kMaxHeaders = 64;

struct Request {
  std::string method;                         // GET, POST
  std::string path;                           // "/frame", percent-decoded
  std::map<std::string, std::string> query;   // decoded; a repeated name keeps its first value
  std::map<std::string, std::string> headers; // names in lower case; a repeated name is refused
  std::string body;
  bool keep_alive = true;
};

enum class Parse {
  kIncomplete,  // more bytes needed
  kDone,        // *request filled; *used bytes of the input belong to it
  kBad,         // malformed: answer 400 and close
  kTooLarge,    // header or body over its bound: answer 413 and close
};

// Parses one request from the front of `in`.
Parse parse_request(const std::string& in, Request* request, size_t* used);

// Decodes %XX and '+' in a query component; false when it is malformed
// or decodes to a control character.
bool url_decode(const std::string& in, std::string* out);

// Splits "a=1&b=2" into decoded fields; false when any is malformed.
bool parse_form(const std::string& in, std::map<std::string, std::string>* out);

// A whole response with the headers every answer of the view carries.
std::string response(int status, const std::string& content_type, const std::string& body, bool keep_alive,
                     const std::string& extra_headers = "");

const char* status_text(int status);

}  // namespace view

#endif  // BENCH_VIEW_HTTP_H
