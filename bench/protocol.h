// The messages between gaugebench and its worker, the mailbox they pass
// through, and the breadcrumb the worker leaves there.
//
// The mailbox is a file in the worker's folder that both processes map
// (the sandboxed worker runs under a Wine server of its own, so no Windows
// object can pass between them; a shared file mapping can). A request or
// reply is written into its buffer, then its sequence number is raised;
// the other side polls for the new number.
//
// A message is a 32-bit little-endian length, then that many bytes: a type
// byte and its fields (32-bit words, 64-bit doubles, strings as a length
// word and bytes). The reporting side reads every message as hostile: the
// module runs in the worker and may have overwritten any of it, so each
// length is bounded before anything is allocated and a reader that runs
// past its message only turns `ok` false.
//
// The breadcrumb names the routine or callback the worker is in, so the
// reporting side can name it even when the worker dies without a word
// (ExitProcess, a fault the worker cannot report over the pipe); the
// worker's fault handler writes what happened and where into it as well.

#ifndef BENCH_PROTOCOL_H
#define BENCH_PROTOCOL_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace bench::wire {

// The largest picture the worker draws and the reporter accepts, in pixels.
constexpr uint64_t kMaxPicturePixels = 4096u * 4096u;
constexpr uint32_t kMaxMessage = 1u << 20;                                   // any message but a picture
constexpr uint32_t kMaxPictureMessage = uint32_t(16 + kMaxPicturePixels * 4);  // a picture
constexpr uint32_t kMaxString = 4096;
constexpr uint32_t kMaxElements = 256;
constexpr uint32_t kMaxViolations = 1000;
constexpr uint32_t kMaxEvents = 200000;
constexpr uint32_t kMaxFonts = 32;
constexpr uint32_t kMaxLookedUp = 256;

enum Type : uint8_t {
  // worker -> reporter, unasked: pid, main thread id
  kHello = 1,
  // reporter -> worker
  kLoad,     // module path, name shown in messages
  kSet,      // id, value
  kStart,    //
  kFrames,   // count
  kHit,      // x, y
  kClick,    // x, y
  kState,    //
  kRender,   // scale
  kStop,     //
  kQuit,     //
  // worker -> reporter
  kOk = 64,
  kError,    // text: the module could not be loaded
  kLoaded,   // module base, module size
  kHitReply,
  kClickReply,
  kStateReply,
  kPicture,  // width, height, pixels
};

class Writer {
 public:
  explicit Writer(uint8_t type) { data_.assign(4, '\0'), data_ += char(type); }
  Writer& u32(uint32_t v) { return bytes(&v, 4); }
  Writer& i32(int32_t v) { return bytes(&v, 4); }
  Writer& f64(double v) { return bytes(&v, 8); }
  Writer& str(const std::string& s) {
    std::string t = s.substr(0, kMaxString);
    u32(uint32_t(t.size()));
    data_ += t;
    return *this;
  }
  Writer& bytes(const void* p, size_t n) {
    data_.append(static_cast<const char*>(p), n);
    return *this;
  }
  // The whole message, its length word filled in.
  const std::string& message() {
    uint32_t n = uint32_t(data_.size() - 4);
    memcpy(data_.data(), &n, 4);
    return data_;
  }

 private:
  std::string data_;
};

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == size_; }
  uint8_t type() { return u8(); }
  uint8_t u8() {
    uint8_t v = 0;
    take(&v, 1);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    take(&v, 4);
    return v;
  }
  int32_t i32() {
    int32_t v = 0;
    take(&v, 4);
    return v;
  }
  double f64() {
    double v = 0;
    take(&v, 8);
    return v;
  }
  std::string str() {
    uint32_t n = u32();
    if (!ok_ || n > kMaxString || n > size_ - at_) return ok_ = false, std::string();
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  // A count that is at most `limit`; anything more spoils the reader.
  uint32_t count(uint32_t limit) {
    uint32_t n = u32();
    if (n > limit) ok_ = false;
    return ok_ ? n : 0;
  }
  const uint8_t* raw(size_t n) {
    if (!ok_ || n > size_ - at_) return ok_ = false, nullptr;
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }

 private:
  void take(void* out, size_t n) {
    if (!ok_ || n > size_ - at_) {
      ok_ = false;
      return;
    }
    memcpy(out, data_ + at_, n);
    at_ += n;
  }
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
  bool ok_ = true;
};

constexpr uint32_t kCrumbMagic = 0x42554743;  // "CGUB"
constexpr size_t kCrumbText = 240;

// The shared breadcrumb. `sequence` changes at every entry into and return
// from the module, so the reporter sees whether the worker moves on.
struct Crumb {
  uint32_t magic;
  volatile uint32_t sequence;
  volatile uint32_t in_call;  // a routine or callback of the module is running
  volatile uint32_t fault;    // the fault handler has filled `what` and `where`
  char routine[kCrumbText];
  char what[kCrumbText];
  char where[kCrumbText];
};
static_assert(sizeof(Crumb) <= 4096);

struct Control {
  volatile uint32_t ready;            // the worker has started and mapped the mailbox
  volatile uint32_t request_sequence; // raised by the reporter when a request is in place
  volatile uint32_t request_length;
  volatile uint32_t reply_sequence;   // set to the request's by the worker when its reply is in place
  volatile uint32_t reply_length;
  volatile uint32_t heartbeat;        // raised by the reporter every 100 ms while it lives
};

// The worker ends itself when the reporter's heartbeat stops this long.
constexpr uint32_t kHeartbeatLimitMs = 3000;

// The mailbox file: the breadcrumb, the control words, the request buffer
// and the reply buffer (large enough for the largest picture).
constexpr size_t kCrumbOffset = 0;
constexpr size_t kControlOffset = 4096;
constexpr size_t kRequestOffset = 8192;
constexpr size_t kRequestSize = kMaxMessage;
constexpr size_t kReplyOffset = kRequestOffset + kRequestSize;
constexpr size_t kReplySize = kMaxPictureMessage;
constexpr size_t kMailboxSize = kReplyOffset + kReplySize;

}  // namespace bench::wire

#endif  // BENCH_PROTOCOL_H
