// The worker: gaugebench started as `gaugebench --worker MAILBOX` by a
// Session. It loads the module into the stand-in host, answers the
// session's requests through the mailbox, and keeps the breadcrumb up to
// date. When the module faults, the fault handler writes what happened and
// where into the breadcrumb and ends the process at once; when a call into
// the module takes too long, a watchdog thread does the same. The
// reporting side, which sees the process end, says the rest.

#include "worker.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>

#include "host.h"
#include "protocol.h"
#include "render.h"

namespace bench {

namespace {

wire::Crumb* g_crumb = nullptr;
host::Host* g_host = nullptr;
std::string g_module_name = "the module";

void copy_text(char* to, const std::string& text) {
  size_t n = std::min(text.size(), wire::kCrumbText - 1);
  memcpy(to, text.data(), n);
  to[n] = 0;
}

class CrumbWatch : public host::CallWatch {
 public:
  void calling(const std::string& routine) override {
    if (!g_crumb) return;
    g_crumb->in_call = 0;
    copy_text(g_crumb->routine, routine);
    g_crumb->in_call = routine.empty() ? 0 : 1;
    g_crumb->sequence = g_crumb->sequence + 1;
  }
};

// The host's own work between calls, named for a fault there.
void host_working(const char* what) {
  if (!g_crumb) return;
  copy_text(g_crumb->routine, what);
  g_crumb->in_call = 0;
  g_crumb->sequence = g_crumb->sequence + 1;
}

// "Hostile.gau+0x1234" or "ntdll.dll+0x5678" for a code address. While
// the entry routine runs the module is not yet known to the host: the
// image the address lies in is taken for it then. Other libraries are
// named only when `may_lock` (the loader's lock, which a stopped thread
// may hold, guards their names).
void place(uintptr_t address, char* out, size_t size, bool may_lock = true) {
  if (g_host && g_host->module_size() && address >= g_host->module_base() &&
      address - g_host->module_base() < g_host->module_size()) {
    snprintf(out, size, "%s+0x%X", g_module_name.c_str(), unsigned(address - g_host->module_base()));
    return;
  }
  MEMORY_BASIC_INFORMATION info;
  bool image = VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) && info.Type == MEM_IMAGE;
  uintptr_t base = image ? reinterpret_cast<uintptr_t>(info.AllocationBase) : 0;
  uintptr_t peb, program;
  asm("movl %%fs:0x30, %0" : "=r"(peb));
  program = *reinterpret_cast<const uintptr_t*>(peb + 8);  // the program's own image, without the loader's lock
  if (image && g_crumb && strcmp(g_crumb->routine, "entry routine") == 0 && base != program) {
    snprintf(out, size, "%s+0x%X", g_module_name.c_str(), unsigned(address - base));
    return;
  }
  char name[MAX_PATH] = "";
  if (image && may_lock && GetModuleFileNameA(reinterpret_cast<HMODULE>(base), name, sizeof name)) {
    const char* file = name;
    for (const char* p = name; *p; ++p)
      if (*p == '\\' || *p == '/') file = p + 1;
    snprintf(out, size, "%s+0x%X", file, unsigned(address - base));
    return;
  }
  snprintf(out, size, "0x%08X", unsigned(address));
}

bool in_gauge_module(uintptr_t address) {
  return g_host && g_host->module_size() && address >= g_host->module_base() &&
         address - g_host->module_base() < g_host->module_size();
}

// Where the fault happened; when that is outside the module (a system
// routine it called), also the module's code that called it, found as the
// nearest return address into the module on the stack.
void fault_place(EXCEPTION_POINTERS* info, char* out, size_t size) {
  uintptr_t address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  place(address, out, size);
  if (in_gauge_module(address)) return;
  NT_TIB* tib;
  asm("movl %%fs:0x18, %0" : "=r"(tib));
  uintptr_t sp = info->ContextRecord->Esp, top = reinterpret_cast<uintptr_t>(tib->StackBase);
  for (uintptr_t p = sp; p + 4 <= top && p < sp + 16384; p += 4) {
    uintptr_t word = *reinterpret_cast<const uintptr_t*>(p);
    if (in_gauge_module(word)) {
      size_t n = strlen(out);
      char caller[96];
      place(word, caller, sizeof caller);
      snprintf(out + n, size - n, ", called from %s", caller);
      return;
    }
  }
}

const char* access_word(ULONG_PTR kind) {
  if (kind == 0) return "reading";
  if (kind == 1) return "writing";
  if (kind == 8) return "executing";
  return "at";
}

void describe_exception(EXCEPTION_POINTERS* info, char* out, size_t size) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  switch (r->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      if (r->NumberParameters >= 2)
        snprintf(out, size, "access violation %s 0x%08X", access_word(r->ExceptionInformation[0]),
                 unsigned(r->ExceptionInformation[1]));
      else
        snprintf(out, size, "access violation");
      return;
    case EXCEPTION_STACK_OVERFLOW: snprintf(out, size, "stack overflow"); return;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: snprintf(out, size, "integer division by zero"); return;
    case EXCEPTION_INT_OVERFLOW: snprintf(out, size, "integer overflow"); return;
    case EXCEPTION_ILLEGAL_INSTRUCTION: snprintf(out, size, "illegal instruction"); return;
    case EXCEPTION_PRIV_INSTRUCTION: snprintf(out, size, "privileged instruction"); return;
    case EXCEPTION_BREAKPOINT: snprintf(out, size, "breakpoint"); return;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: snprintf(out, size, "floating-point division by zero (x87 exception unmasked)"); return;
    case EXCEPTION_FLT_INVALID_OPERATION: snprintf(out, size, "invalid floating-point operation (x87 exception unmasked)"); return;
    case EXCEPTION_FLT_OVERFLOW: snprintf(out, size, "floating-point overflow (x87 exception unmasked)"); return;
    case EXCEPTION_FLT_UNDERFLOW: snprintf(out, size, "floating-point underflow (x87 exception unmasked)"); return;
    case EXCEPTION_FLT_INEXACT_RESULT: snprintf(out, size, "inexact floating-point result (x87 exception unmasked)"); return;
    case EXCEPTION_FLT_DENORMAL_OPERAND: snprintf(out, size, "denormal floating-point operand (x87 exception unmasked)"); return;
    case EXCEPTION_FLT_STACK_CHECK: snprintf(out, size, "x87 stack fault"); return;
    case EXCEPTION_IN_PAGE_ERROR: snprintf(out, size, "page could not be read in"); return;
    default: snprintf(out, size, "raised exception 0x%08X", unsigned(r->ExceptionCode));
  }
}

[[noreturn]] void report_and_end(EXCEPTION_POINTERS* info, const char* what) {
  if (g_crumb) {
    char text[wire::kCrumbText];
    if (what) snprintf(text, sizeof text, "%s", what);
    else describe_exception(info, text, sizeof text);
    copy_text(g_crumb->what, text);
    fault_place(info, text, sizeof text);
    copy_text(g_crumb->where, text);
    g_crumb->fault = 1;
  }
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(1000);
}

// First chance: faults no handler of the module may turn into something
// else. A write into a readout's no-access page is an overrun of that
// readout's text buffer; a stack overflow leaves too little stack to wait.
LONG CALLBACK first_chance(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  if (r->ExceptionCode == EXCEPTION_STACK_OVERFLOW) report_and_end(info, nullptr);
  if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 && g_host) {
    const host::ElementState* readout = g_host->text_guarded_by(r->ExceptionInformation[1]);
    if (readout) {
      char what[160];
      snprintf(what, sizeof what, "overran its text buffer of %u bytes (a write %u bytes past its end)",
               unsigned(readout->text.size()),
               unsigned(r->ExceptionInformation[1] - reinterpret_cast<uintptr_t>(readout->text.data() + readout->text.size()) + 1));
      report_and_end(info, what);
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Last chance: whatever no handler took.
LONG WINAPI unhandled(EXCEPTION_POINTERS* info) { report_and_end(info, nullptr); }

class Mailbox {
 public:
  explicit Mailbox(uint8_t* base)
      : base_(base), control_(reinterpret_cast<wire::Control*>(base + wire::kControlOffset)) {}
  // Waits for the next request; false when the reporter has gone quiet for
  // good (it polls and ends the worker itself, so this only guards
  // against a worker left behind).
  bool receive(std::vector<uint8_t>* body) {
    for (unsigned spins = 0; control_->request_sequence == sequence_; ++spins) {
      if (spins < 20000) YieldProcessor();
      else Sleep(1);
    }
    MemoryBarrier();
    sequence_ = control_->request_sequence;
    uint32_t n = control_->request_length;
    if (n == 0 || n > wire::kRequestSize) return false;
    body->assign(base_ + wire::kRequestOffset, base_ + wire::kRequestOffset + n);
    return true;
  }
  bool send(wire::Writer& w) {
    const std::string& m = w.message();
    if (m.size() - 4 > wire::kReplySize) return false;
    memcpy(base_ + wire::kReplyOffset, m.data() + 4, m.size() - 4);
    control_->reply_length = uint32_t(m.size() - 4);
    MemoryBarrier();
    control_->reply_sequence = sequence_;
    return true;
  }

 private:
  uint8_t* base_;
  wire::Control* control_;
  uint32_t sequence_ = 0;
};

HANDLE g_main_thread = nullptr;
volatile DWORD g_timeout_ms = 5000;

wire::Control* g_control = nullptr;

// Ends the worker when the module stays in one call longer than the time
// limit, noting where it was, and when the reporter's heartbeat stops
// (it has gone, and nothing may outlive it).
DWORD WINAPI watchdog(void*) {
  uint32_t seen = g_crumb->sequence, beat = g_control->heartbeat;
  ULONGLONG moved = GetTickCount64(), beaten = moved;
  for (;;) {
    Sleep(20);
    ULONGLONG now = GetTickCount64();
    if (g_control->heartbeat != beat) beat = g_control->heartbeat, beaten = now;
    if (now - beaten > wire::kHeartbeatLimitMs) TerminateProcess(GetCurrentProcess(), 4);
    if (g_crumb->sequence != seen || !g_crumb->in_call) {
      seen = g_crumb->sequence, moved = now;
      continue;
    }
    if (now - moved <= g_timeout_ms) continue;
    char text[wire::kCrumbText];
    snprintf(text, sizeof text, "did not return within %g s", g_timeout_ms / 1000.0);
    copy_text(g_crumb->what, text);
    // Where the module is, from the stopped thread; a loaded machine may
    // take a moment to stop it.
    text[0] = 0;
    if (SuspendThread(g_main_thread) != DWORD(-1)) {
      for (int attempt = 0; attempt < 5 && !text[0]; ++attempt) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(g_main_thread, &context) && context.Eip) place(context.Eip, text, sizeof text, false);
        else Sleep(20);
      }
    }
    copy_text(g_crumb->where, text);
    g_crumb->fault = 1;
    TerminateProcess(GetCurrentProcess(), 3);
  }
}

void put_state(host::Host& host, std::map<int, std::unique_ptr<host::Renderer>>& renderers, wire::Writer& w) {
  host_working("the host, reading the gauge's records");
  GaugeHeader* gauge = host.gauge();
  std::string name;
  for (const char* p = gauge->name; host.in_module(p, 1) && *p && name.size() < 256; ++p) name += *p;
  int width, height;
  host::Renderer::gauge_size(host, &width, &height);
  w.str(name).u32(gauge->size_mm).i32(width).i32(height);
  const auto& elements = host.elements();
  size_t count = std::min<size_t>(elements.size(), wire::kMaxElements);
  w.u32(uint32_t(count));
  for (size_t i = 0; i < count; ++i) {
    const host::ElementState& s = elements[i];
    const ElementHeader* e = s.element;
    int32_t x, y;
    host.gauge_position(s, &x, &y);
    w.u32(e->kind).i32(x).i32(y).u32(s.drawn).u32(e->bitmap_id);
    w.i32(s.bitmap.width).i32(s.bitmap.height);
    uint32_t variable = 0, has_variable = 0, characters = 0;
    int32_t box_width = 0, box_height = 0;
    std::string text;
    if (e->kind == kElementNeedle) {
      variable = reinterpret_cast<const NeedleElement*>(e)->variable.id, has_variable = 1;
    } else if (e->kind == kElementString) {
      auto* r = reinterpret_cast<const StringElement*>(e);
      variable = r->variables[0].id, has_variable = 1;
      box_width = r->box_width, box_height = r->box_height, characters = r->character_count;
      if (!s.text.empty()) text.assign(s.text.data(), strnlen(s.text.data(), s.text.size()));
    }
    w.u32(has_variable).u32(variable).f64(s.value).f64(s.angle).str(text).i32(box_width).i32(box_height).u32(characters);
  }
  const auto& violations = host.violations();
  size_t nv = std::min<size_t>(violations.size(), wire::kMaxViolations);
  w.u32(uint32_t(nv));
  for (size_t i = 0; i < nv; ++i) w.str(violations[i]);
  const auto& events = host.mouse().events();
  size_t ne = std::min<size_t>(events.size(), wire::kMaxEvents);
  w.u32(uint32_t(ne));
  for (size_t i = 0; i < ne; ++i) w.u32(events[i]);
  std::vector<host::FontChoice> fonts;
  for (auto& [scale, renderer] : renderers)
    for (const host::FontChoice& f : renderer->fonts())
      if (std::none_of(fonts.begin(), fonts.end(), [&](const host::FontChoice& g) { return g.face == f.face; }))
        fonts.push_back(f);
  size_t nf = std::min<size_t>(fonts.size(), wire::kMaxFonts);
  w.u32(uint32_t(nf));
  for (size_t i = 0; i < nf; ++i) w.str(fonts[i].face).str(fonts[i].used).str(fonts[i].path).u32(fonts[i].substitute);
  const auto& looked_up = host.looked_up();
  size_t nl = std::min<size_t>(looked_up.size(), wire::kMaxLookedUp);
  w.u32(uint32_t(nl));
  for (size_t i = 0; i < nl; ++i) w.u32(looked_up[i]);
  host_working("");
}

}  // namespace

int worker_main(const std::wstring& mailbox_name) {
  AddVectoredExceptionHandler(1, first_chance);
  SetUnhandledExceptionFilter(unhandled);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  // The Windows side's own standard handles may still reach a console;
  // nothing the module prints may reach the reporter's output.
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_INPUT_HANDLE, null);
  SetStdHandle(STD_OUTPUT_HANDLE, null);
  SetStdHandle(STD_ERROR_HANDLE, null);

  HANDLE file = CreateFileW(mailbox_name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, DWORD(wire::kMailboxSize), nullptr);
  auto* base = mapping ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, wire::kMailboxSize)) : nullptr;
  if (!base) return 2;
  g_crumb = reinterpret_cast<wire::Crumb*>(base + wire::kCrumbOffset);
  Mailbox mailbox(base);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  g_control = reinterpret_cast<wire::Control*>(base + wire::kControlOffset);
  CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
  g_control->ready = 1;

  // The host is never destroyed: its destructor would run the module's
  // entry routine once more. The process ends by TerminateProcess instead.
  auto* host = new host::Host;
  g_host = host;
  CrumbWatch watch;
  host->set_watch(&watch);
  std::map<int, std::unique_ptr<host::Renderer>> renderers;
  bool loaded = false;
  std::vector<uint8_t> body;
  while (mailbox.receive(&body)) {
    wire::Reader r(body.data(), body.size());
    uint8_t type = r.type();
    wire::Writer reply(wire::kOk);
    if (type == wire::kLoad) {
      std::string path = r.str();
      g_module_name = r.str();
      g_timeout_ms = std::max<uint32_t>(r.u32(), 100);
      std::string error;
      if (loaded || !r.ok()) break;
      loaded = host->load(path, &error);
      if (!loaded) {
        if (error.compare(0, path.size() + 2, path + ": ") == 0) error.erase(0, path.size() + 2);
        reply = wire::Writer(wire::kError);
        reply.str(error);
      } else {
        reply = wire::Writer(wire::kLoaded);
        reply.u32(uint32_t(host->module_base())).u32(uint32_t(host->module_size()));
      }
    } else if (type == wire::kQuit) {
      mailbox.send(reply);
      break;
    } else if (!loaded) {
      break;
    } else if (type == wire::kSet) {
      uint32_t id = r.u32();
      double value = r.f64();
      host->set_variable(id, value);
    } else if (type == wire::kStart) {
      host->module_init();
      host->query();
      host->install(0);
      host->initialize();
    } else if (type == wire::kFrames) {
      uint32_t n = r.u32();
      for (uint32_t k = 0; k < n; ++k) {
        host->update();
        host->draw();
        // Nothing here reads the record of service calls; a view runs for
        // hours, so it must not grow with every frame.
        host->clear_calls();
      }
    } else if (type == wire::kHit) {
      int32_t x = r.i32(), y = r.i32();
      host::MouseHit hit = host->mouse().hit_test(x, y);
      reply = wire::Writer(wire::kHitReply);
      reply.i32(hit.cursor).u32(hit.help_id);
    } else if (type == wire::kClick) {
      int32_t x = r.i32(), y = r.i32();
      host::MouseHit hit = host->mouse().hit_test(x, y);
      host::MouseClick click = host->mouse().click(*host, x, y);
      const MouseRegion* list = host->mouse().list();
      int32_t index = click.child && list ? int32_t(click.child - list) : -1;
      reply = wire::Writer(wire::kClickReply);
      reply.i32(hit.cursor).u32(hit.help_id).i32(index).u32(click.event_id).u32(click.called);
      reply.u32(click.called ? uint32_t(reinterpret_cast<uintptr_t>(click.child->callback)) : 0).u32(click.result);
    } else if (type == wire::kState) {
      reply = wire::Writer(wire::kStateReply);
      put_state(*host, renderers, reply);
    } else if (type == wire::kRender) {
      uint32_t scale = r.u32();
      if (scale < 1 || scale > 8) break;
      int width, height;
      host::Renderer::gauge_size(*host, &width, &height);
      if (uint64_t(width) * scale * uint64_t(height) * scale > wire::kMaxPicturePixels) {
        reply = wire::Writer(wire::kError);
        reply.str("the picture would be " + std::to_string(width * scale) + " by " + std::to_string(height * scale) +
                  " pixels, more than gaugebench draws (" + std::to_string(wire::kMaxPicturePixels) + " pixels)");
      } else {
        auto& renderer = renderers[int(scale)];
        if (!renderer) renderer = std::make_unique<host::Renderer>(int(scale));
        host::Picture picture;
        host_working("the host, drawing the gauge");
        renderer->render(*host, &picture);
        host_working("");
        reply = wire::Writer(wire::kPicture);
        reply.i32(picture.width).i32(picture.height).bytes(picture.pixels.data(), picture.pixels.size() * 4);
      }
    } else if (type == wire::kStop) {
      host->kill();
      host->module_deinit();
    } else {
      break;
    }
    if (!r.ok() || !mailbox.send(reply)) break;
  }
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

}  // namespace bench
