/*
 * Runs a small single-threaded HTTP server on the loopback address. make_token and listen prepare
 * the secret and the socket; run then loops on select, moving bytes through each connection's
 * buffers, while serve turns buffered input into answers by way of parse_request, allowed and the
 * caller's handler. listen must succeed before run or address is called, since they use the socket
 * and port it stores. Sockets are non-blocking because one stalled peer would otherwise hold up
 * the other connections and the idle callback.
 */
#include "server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <list>

namespace view {

namespace {

constexpr size_t kMaxConnections = 32;
constexpr DWORD kIdleTimeoutMs = 60000;     // a kept-alive connection that says nothing
constexpr DWORD kRequestTimeoutMs = 10000;  // a request that is begun but never finished
constexpr size_t kTokenBytes = 24;

// Random bytes from the system's cryptographic generator: BCryptGenRandom
// where it exists, else RtlGenRandom (advapi32's SystemFunction036). Both
// are looked up at run time so the program starts on any Windows.
bool random_bytes(unsigned char* out, ULONG n) {
  if (HMODULE bcrypt = LoadLibraryA("bcrypt.dll")) {
    using Gen = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
    auto gen = reinterpret_cast<Gen>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")));
    constexpr ULONG kSystemPreferredRng = 0x00000002;
    // The null algorithm handle is accepted only together with this flag. Success is status 0
    // here, while the RtlGenRandom fallback below reports success as nonzero.
    if (gen && gen(nullptr, out, n, kSystemPreferredRng) == 0) return true;
  }
  if (HMODULE advapi = LoadLibraryA("advapi32.dll")) {
    using Gen = BOOLEAN(WINAPI*)(void*, ULONG);
    auto gen = reinterpret_cast<Gen>(reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
    if (gen && gen(out, n)) return true;
  }
  return false;
}

// Compares without stopping at the first difference, so the time taken
// tells nothing of how much of a guess was right.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits are gathered with OR, so a later matching pair cannot clear an earlier
  // mismatch.
  for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

std::string socket_error(const char* what) {
  return std::string(what) + " failed (Winsock error " + std::to_string(WSAGetLastError()) + ")";
}

}  // namespace

// `sent` equal to the size of `out` means the answer is gone and another request may be taken. The
// struct has no destructor that closes the socket, so run calls closesocket before it drops an
// entry.
struct Server::Connection {
  SOCKET socket = INVALID_SOCKET;
  std::string in;
  std::string out;
  size_t sent = 0;
  bool close_after = false;  // close once `out` is sent
  DWORD last = 0;            // tick of the last byte read or written
};

Server::Server() : listener_(INVALID_SOCKET) {}

// Also cleans up after a listen that failed half way: the two members record how far it got. The
// socket goes first, as WSACleanup ends the use of Winsock.
Server::~Server() {
  if (listener_ != INVALID_SOCKET) closesocket(SOCKET(listener_));
  if (started_) WSACleanup();
}

bool Server::make_token(std::string* error) {
  unsigned char bytes[kTokenBytes];
  if (!random_bytes(bytes, sizeof bytes)) {
    *error = "no cryptographic random source (BCryptGenRandom, RtlGenRandom) for the page's token";
    return false;
  }
  static const char digits[] = "0123456789abcdef";
  token_.clear();
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 24 bytes make a token of 48
  // characters.
  for (unsigned char b : bytes) {
    token_ += digits[b >> 4];
    token_ += digits[b & 15];
  }
  // A plain memset on a buffer that is not read again could be optimised away.
  SecureZeroMemory(bytes, sizeof bytes);
  return true;
}

bool Server::listen(uint16_t port, std::string* error) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    *error = "could not start Winsock";
    return false;
  }
  // Set before anything else can fail, so that the destructor balances the WSAStartup on each
  // later error return.
  started_ = true;
  if (token_.empty() && !make_token(error)) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = socket_error("socket");
    return false;
  }
  listener_ = s;
  // Only this program may use the port while it serves.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int code = WSAGetLastError();
    *error = code == WSAEADDRINUSE || code == WSAEACCES
                 ? "port " + std::to_string(port) + " of 127.0.0.1 is in use"
                 : socket_error("bind to 127.0.0.1");
    return false;
  }
  if (::listen(s, 16) != 0) {
    *error = socket_error("listen");
    return false;
  }
  int length = sizeof addr;
  // With port 0 the system has chosen the port during bind. It must be read back, because address
  // and allowed build their strings from port_.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    *error = socket_error("getsockname");
    return false;
  }
  port_ = ntohs(addr.sin_port);
  // A connection can vanish between select and accept; a blocking accept would then stop the whole
  // loop.
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  return true;
}

std::string Server::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool Server::allowed(const Request& request) const {
  auto host = request.headers.find("host");
  if (host == request.headers.end() || host->second != "127.0.0.1:" + std::to_string(port_)) return false;
  // A browser names the page that sent a request; only this one may.
  auto origin = request.headers.find("origin");
  if (origin != request.headers.end() && origin->second != "http://127.0.0.1:" + std::to_string(port_)) return false;
  auto token = request.query.find("token");
  return token != request.query.end() && same_secret(token->second, token_);
}

void Server::serve(Connection& c, const Handler& handler) {
  // One request at a time per connection: the next is read once the
  // answer to this one is sent.
  while (!c.close_after && c.out.size() == c.sent && !c.in.empty()) {
    Request request;
    size_t used = 0;
    Parse p = parse_request(c.in, &request, &used);
    if (p == Parse::kIncomplete) return;
    c.out.clear();
    c.sent = 0;
    if (p != Parse::kDone) {
      int status = p == Parse::kTooLarge ? 413 : 400;
      c.out = response(status, "text/plain; charset=utf-8", std::string(status_text(status)) + "\n", false);
      c.close_after = true;
      c.in.clear();
      return;
    }
    // Removes just this request's bytes; what follows is the start of the next one and stays for a
    // later pass of the loop.
    c.in.erase(0, used);
    if (!allowed(request)) {
      c.out = response(403, "text/plain; charset=utf-8", "Forbidden: this page needs the address gaugebench printed\n",
                       false);
      c.close_after = true;
      c.in.clear();
      return;
    }
    Reply reply = handler(request);
    c.out = response(reply.status, reply.content_type, reply.body, request.keep_alive, reply.headers);
    if (!request.keep_alive) c.close_after = true;
  }
}

void Server::run(const Handler& handler, const std::function<void()>& idle, const std::function<bool()>& stop,
                 int idle_ms) {
  std::list<Connection> connections;
  SOCKET listener = SOCKET(listener_);
  DWORD last_idle = GetTickCount();
  while (!stop()) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(listener, &readable);
    for (Connection& c : connections) {
      // A connection with an answer pending is not read, so a peer that sends without receiving
      // cannot make `in` grow.
      if (c.out.size() > c.sent) FD_SET(c.socket, &writable);
      else FD_SET(c.socket, &readable);
    }
    timeval wait{0, idle_ms * 1000};
    int ready = select(0, &readable, &writable, nullptr, &wait);
    DWORD now = GetTickCount();
    if (ready > 0 && FD_ISSET(listener, &readable)) {
      SOCKET s = accept(listener, nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        // Accepted and closed at once rather than left waiting: a pending connection would keep
        // the listener readable and make select return immediately each time round.
        if (connections.size() >= kMaxConnections) {
          closesocket(s);
        } else {
          u_long nonblocking = 1;
          ioctlsocket(s, FIONBIO, &nonblocking);
          Connection c;
          c.socket = s;
          c.last = now;
          connections.push_back(std::move(c));
        }
      }
    }
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it;
      bool drop = false;
      // A connection accepted in this round is in neither set, so it is first read after the next
      // select.
      if (ready > 0 && FD_ISSET(c.socket, &readable)) {
        char buffer[16384];
        int n = recv(c.socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
          drop = n == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
        } else {
          c.last = now;
          c.in.append(buffer, size_t(n));
          serve(c, handler);
        }
      }
      if (!drop && ready > 0 && FD_ISSET(c.socket, &writable)) {
        int n = send(c.socket, c.out.data() + c.sent, int(std::min<size_t>(c.out.size() - c.sent, 1 << 20)), 0);
        if (n < 0) {
          drop = WSAGetLastError() != WSAEWOULDBLOCK;
        } else {
          c.sent += size_t(n);
          c.last = now;
          if (c.sent == c.out.size()) {
            if (c.close_after) drop = true;
            else serve(c, handler);  // a request that came while this answer was going out
          }
        }
      }
      // Unfinished input gets the shorter limit. The unsigned subtraction below stays right when
      // the tick count wraps to 0.
      DWORD limit = c.in.empty() ? kIdleTimeoutMs : kRequestTimeoutMs;
      if (now - c.last > limit) drop = true;
      if (drop) {
        closesocket(c.socket);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    now = GetTickCount();
    // The elapsed-time test keeps `idle` running under steady traffic, when select never times
    // out.
    if (now - last_idle >= DWORD(idle_ms) || ready == 0) {
      idle();
      last_idle = now;
    }
  }
  for (Connection& c : connections) closesocket(c.socket);
}

}  // namespace view
