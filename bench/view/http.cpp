/*
 * Turns raw bytes from a connection into a Request and builds the bytes of a reply; it does no
 * input or output of its own. parse_request takes what has arrived so far and starts from the
 * beginning on each call until the whole head and body are there. It checks the raw head before
 * decoding, then splits the target at the question mark and passes the query to parse_form, which
 * decodes names and values through url_decode.
 */
#include "http.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace view {

namespace {

bool is_token_char(unsigned char c) {
  return isalnum(c) || (c && strchr("!#$%&'*+-.^_`|~", c));
}

std::string lower(std::string s) {
  for (char& c : s) c = char(tolower((unsigned char)c));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

bool percent_decode(const std::string& in, bool plus_is_space, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+' && plus_is_space) {
      c = ' ';
    } else if (c == '%') {
      // Two digits must follow: "%4" has size 2 and i + 2 is 2, so it fails, while "%41" gives 4 *
      // 16 + 1 = 65, the letter A.
      if (i + 2 >= in.size()) return false;
      int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = char(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so %0A and %00 are refused as well as raw control characters; bytes
    // from 0x80 up pass, as UTF-8 needs.
    if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    *out += c;
  }
  return true;
}

}  // namespace

bool url_decode(const std::string& in, std::string* out) { return percent_decode(in, true, out); }

bool parse_form(const std::string& in, std::map<std::string, std::string>* out) {
  size_t start = 0;
  // With <= a trailing & gives one empty part, which is skipped; start then passes the size and
  // the loop ends.
  while (start <= in.size()) {
    size_t amp = in.find('&', start);
    if (amp == std::string::npos) amp = in.size();
    std::string part = in.substr(start, amp - start);
    if (!part.empty()) {
      // Split before decoding, so %3D and %26 can stand inside a name or value. A part without =
      // becomes a name with an empty value.
      size_t eq = part.find('=');
      std::string name, value;
      if (!url_decode(part.substr(0, eq), &name)) return false;
      if (eq != std::string::npos && !url_decode(part.substr(eq + 1), &value)) return false;
      out->emplace(name, value);  // the first of a repeated name wins
    }
    start = amp + 1;
  }
  return true;
}

// used is set only with kDone and covers head and body, so bytes after it belong to the next
// request. With kIncomplete the request may be half filled and must not be used.
Parse parse_request(const std::string& in, Request* request, size_t* used) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return in.size() > kMaxHeaderBytes ? Parse::kTooLarge : Parse::kIncomplete;
  if (end + 4 > kMaxHeaderBytes) return Parse::kTooLarge;
  *request = Request{};
  // Keeps the line end of the last field but not the blank line, so the searches for a line end
  // below always find one.
  std::string head = in.substr(0, end + 2);
  // Nothing but printable ASCII, tabs and the line ends in the head.
  for (unsigned char c : head)
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c >= 0x7F) return Parse::kBad;

  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
    return Parse::kBad;
  request->method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);
  if (request->method.empty()) return Parse::kBad;
  for (unsigned char c : request->method)
    if (!is_token_char(c)) return Parse::kBad;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Parse::kBad;
  if (target.empty() || target[0] != '/') return Parse::kBad;  // origin form only
  size_t q = target.find('?');
  // A plus stays a plus in the path; it means a space only in the query.
  if (!percent_decode(target.substr(0, q), false, &request->path)) return Parse::kBad;
  if (q != std::string::npos && !parse_form(target.substr(q + 1), &request->query)) return Parse::kBad;

  size_t pos = line_end + 2;
  size_t count = 0;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    std::string field = head.substr(pos, next - pos);
    pos = next + 2;
    if (++count > kMaxHeaders) return Parse::kTooLarge;
    size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return Parse::kBad;
    std::string name = field.substr(0, colon);
    for (unsigned char c : name)
      if (!is_token_char(c)) return Parse::kBad;  // also refuses obsolete line folding
    name = lower(name);
    // Names are in lower case here, so Content-Length given twice in different spellings is
    // refused and no choice between values arises.
    if (request->headers.count(name)) return Parse::kBad;
    request->headers[name] = trim(field.substr(colon + 1));
  }

  if (request->headers.count("transfer-encoding")) return Parse::kBad;  // the page never sends chunks
  size_t length = 0;
  auto cl = request->headers.find("content-length");
  if (cl != request->headers.end()) {
    const std::string& v = cl->second;
    // At most nine digits keep the number below 1000000000, within 32 bits; zeros in front count
    // as digits.
    if (v.empty() || v.size() > 9) return v.size() > 9 ? Parse::kTooLarge : Parse::kBad;
    for (char c : v)
      if (c < '0' || c > '9') return Parse::kBad;
    length = size_t(strtoul(v.c_str(), nullptr, 10));
    if (length > kMaxBodyBytes) return Parse::kTooLarge;
  }
  if (in.size() < end + 4 + length) return Parse::kIncomplete;
  request->body = in.substr(end + 4, length);
  *used = end + 4 + length;

  std::string connection = lower(request->headers.count("connection") ? request->headers["connection"] : "");
  // HTTP/1.1 connections stay open unless the request says close; HTTP/1.0 ones close unless it
  // says keep-alive.
  request->keep_alive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
  return Parse::kDone;
}

const char* status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 503: return "Service Unavailable";
  }
  return "Error";
}

// extra_headers goes in unchanged, so it must be empty or made of whole lines that end in CRLF.
// Content-Length counts the bytes of body, not its characters.
std::string response(int status, const std::string& content_type, const std::string& body, bool keep_alive,
                     const std::string& extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Nothing is cached, sniffed, framed by another site or told where it came from.
  out +=
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Frame-Options: DENY\r\n"
      "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'; form-action 'none'\r\n";
  out += extra_headers;
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace view
