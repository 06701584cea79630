// The view's web server: Winsock, one thread, bound to 127.0.0.1 only.
// Every request must carry the page's token and name the address served
// in its Host header (so neither another machine nor a page of another
// site, through a rebound name, can drive the gauge); the rest get 403.

#ifndef BENCH_VIEW_SERVER_H
#define BENCH_VIEW_SERVER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "http.h"

namespace view {

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string headers;  // extra header lines, each ending in \r\n
};

class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0: any free port); false with a reason.
  bool listen(uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  // The address the page is served at, token included.
  std::string address() const;
  const std::string& token() const { return token_; }
  // Sets the token; a fresh random one is made by listen() otherwise.
  bool make_token(std::string* error);

  // Serves until `stop` returns true, calling `idle` at least every
  // `idle_ms` milliseconds between requests.
  void run(const Handler& handler, const std::function<void()>& idle, const std::function<bool()>& stop,
           int idle_ms = 20);

  // Whether a request may be served: its Host header and token.
  bool allowed(const Request& request) const;

 private:
  struct Connection;
  void serve(Connection& c, const Handler& handler);

  uintptr_t listener_;
  uint16_t port_ = 0;
  std::string token_;
  bool started_ = false;
};

}  // namespace view

#endif  // BENCH_VIEW_SERVER_H
