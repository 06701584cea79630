// The reporting side of a Session: starts the worker (in a bubblewrap
// sandbox under Wine), talks to it through the mailbox (protocol.h) with a
// time limit on every wait, and turns the worker's end into a ModuleFailure.

#include "session.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "host.h"
#include "module_file.h"
#include "options.h"
#include "protocol.h"
#include "text.h"

namespace bench {

namespace {

constexpr size_t kMaxModuleFile = 64u << 20;
constexpr DWORD kStartLimitMs = 20000;  // the worker's start, sandbox and Wine included

// The Unix path of a Windows path, under Wine; empty when there is none.
std::string unix_path(const std::wstring& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return "";
  char* text = convert(path.c_str());
  if (!text) return "";
  std::string out = text;
  HeapFree(GetProcessHeap(), 0, text);
  return out;
}

// A word for the shell, in single quotes.
std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::wstring random_token() {
  uint32_t words[4] = {};
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  using Random = BOOLEAN(WINAPI*)(PVOID, ULONG);
  auto random = advapi ? reinterpret_cast<Random>(reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036"))) : nullptr;
  if (!random || !random(words, sizeof words)) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    words[0] = GetCurrentProcessId(), words[1] = uint32_t(now.QuadPart), words[2] = GetTickCount();
  }
  wchar_t text[40];
  swprintf(text, 40, L"%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
  return text;
}

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

bool write_file(const std::wstring& path, const std::vector<uint8_t>& data) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = data.empty() || (WriteFile(file, data.data(), DWORD(data.size()), &done, nullptr) && done == data.size());
  CloseHandle(file);
  return ok;
}

// The first line of a small text file, printable; empty when there is none.
std::string first_line(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char text[512];
  DWORD got = 0;
  if (!ReadFile(file, text, sizeof text, &got, nullptr)) got = 0;
  CloseHandle(file);
  std::string line(text, got);
  line = line.substr(0, line.find('\n'));
  return printable(line);
}

// Text the worker left in the breadcrumb, bounded and printable.
std::string crumb_text(const char* text) {
  return printable(std::string(text, strnlen(text, wire::kCrumbText)));
}

// The exit code of a worker whose sandbox was killed from outside.
constexpr DWORD kKilled = 0xFFFFFFFF;

std::string exit_words(DWORD code) {
  char text[96];
  switch (code) {
    case kKilled: return "the worker's sandbox was ended from outside";
    case 0xC0000005: return "access violation (the process ended with 0xC0000005)";
    case 0xC00000FD: return "stack overflow (the process ended with 0xC00000FD)";
    case 0xC0000409: return "stack buffer overrun (the process ended with 0xC0000409)";
  }
  if (code >= 0xC0000000u) snprintf(text, sizeof text, "ended the process (exit code 0x%08X)", unsigned(code));
  else snprintf(text, sizeof text, "ended the process (exit code %u)", unsigned(code));
  return text;
}

std::string seconds_text(int ms) {
  char text[32];
  snprintf(text, sizeof text, "%g s", ms / 1000.0);
  return text;
}

}  // namespace

std::string ModuleFailure::line() const {
  std::string out = "the module failed in " + (routine.empty() ? std::string("the host, between calls into it") : routine) +
                    ": " + what;
  if (!where.empty()) out += ", at " + where;
  return out;
}

struct Session::Worker {
  ~Worker() { shut(); }

  Limits limits;
  std::string module_name;   // as shown in messages
  std::wstring scratch;      // the worker's folder, removed afterwards
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint8_t* mailbox = nullptr;
  wire::Crumb* crumb = nullptr;
  wire::Control* control = nullptr;
  HANDLE process = nullptr;  // Windows: the worker; under Wine there is none
  HANDLE heart = nullptr;    // the thread that raises the heartbeat
  volatile bool beating = false;
  bool sandboxed = false;
  uint32_t sequence = 0;
  bool alive = false;
  ModuleFailure failure;

  std::string create_scratch(const std::vector<uint8_t>& module);
  std::string create_mailbox();
  std::string launch();
  std::string wait_ready();
  bool exchange(wire::Writer& request, uint8_t reply_type, std::vector<uint8_t>* reply, wire::Reader* reader,
                uint64_t ceiling_ms, uint32_t limit = wire::kMaxMessage);
  bool has_ended(DWORD* code);
  void kill();
  void ended();
  void hung(bool in_call);
  void malformed();
  void shut();
};

// Removes what killed runs left: worker folders whose sandbox has gone
// (no such process for its bubblewrap) and that are a minute old.
static void remove_stale_folders(const std::wstring& temp) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((temp + L"gaugebench-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_file;
  GetSystemTimeAsFileTime(&now_file);
  ULARGE_INTEGER now{{now_file.dwLowDateTime, now_file.dwHighDateTime}};
  int looked = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    ULARGE_INTEGER written{{found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime}};
    if (now.QuadPart < written.QuadPart || now.QuadPart - written.QuadPart < 60ull * 10000000ull) continue;
    std::wstring folder = temp + found.cFileName;
    std::string pid = first_line(folder + L"\\pid");
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (GetFileAttributesW((L"Z:\\proc\\" + wide(pid)).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    remove_tree(folder);
  } while (++looked < 100 && FindNextFileW(search, &found));
  FindClose(search);
}

std::string Session::Worker::create_scratch(const std::vector<uint8_t>& module) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n > MAX_PATH) return "no folder for temporary files";
  if (running_under_wine()) remove_stale_folders(temp);
  scratch = std::wstring(temp) + L"gaugebench-" + random_token();
  if (!CreateDirectoryW(scratch.c_str(), nullptr) || !CreateDirectoryW((scratch + L"\\work").c_str(), nullptr))
    return "could not create the worker's folder " + utf8(scratch);
  // The module loads under a fixed name of our own, so no file name can
  // make Windows take a system library of that name instead.
  if (!write_file(scratch + L"\\module.gau", module)) return "could not copy the module into " + utf8(scratch);
  SetFileAttributesW((scratch + L"\\module.gau").c_str(), FILE_ATTRIBUTE_READONLY);
  return "";
}

std::string Session::Worker::create_mailbox() {
  file = CreateFileW((scratch + L"\\work\\mailbox").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "could not create the worker's mailbox";
  mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, DWORD(wire::kMailboxSize), nullptr);
  mailbox = mapping ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, wire::kMailboxSize)) : nullptr;
  if (!mailbox) return "could not map the worker's mailbox";
  crumb = reinterpret_cast<wire::Crumb*>(mailbox + wire::kCrumbOffset);
  control = reinterpret_cast<wire::Control*>(mailbox + wire::kControlOffset);
  crumb->magic = wire::kCrumbMagic;
  return "";
}

DWORD WINAPI heartbeat(void* worker) {
  auto* w = static_cast<Session::Worker*>(worker);
  while (w->beating) {
    w->control->heartbeat = w->control->heartbeat + 1;
    Sleep(100);
  }
  return 0;
}

std::string Session::Worker::launch() {
  beating = true;
  heart = CreateThread(nullptr, 0, heartbeat, this, 0, nullptr);
  wchar_t self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "cannot find its own program file";
  std::wstring work = scratch + L"\\work";
  if (!running_under_wine()) {
    // Windows: gaugebench itself, without a console, so the module's
    // output goes nowhere.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --worker mailbox";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                        work.c_str(), &start, &info))
      return "could not start its worker process (error " + std::to_string(GetLastError()) + ")";
    process = info.hProcess;
    CloseHandle(info.hThread);
    return "";
  }
  // Linux: the worker is a Wine process inside bubblewrap, under a Wine
  // server of its own inside the sandbox (the server does the file and
  // network work of its processes, so a shared one would do it outside).
  sandboxed = true;
  if (GetFileAttributesW(L"Z:\\usr\\bin\\bwrap") == INVALID_FILE_ATTRIBUTES)
    return "show and sweep run modules only inside a sandbox, and bubblewrap (/usr/bin/bwrap) is not installed; "
           "run tools/setup.sh";
  std::string exe = unix_path(self), folder = unix_path(scratch), work_path = unix_path(work);
  if (exe.empty() || folder.empty() || work_path.empty()) return "cannot name its own files as Unix paths";
  wchar_t prefix[MAX_PATH + 1];
  std::string wineprefix;
  n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  if (n > 0 && n < MAX_PATH) wineprefix = utf8(prefix);
  if (wineprefix.empty() || wineprefix[0] != '/') {
    wineprefix = unix_path(L"C:\\");
    size_t drive = wineprefix.rfind("/drive_c");
    if (drive == std::string::npos) return "cannot find the Wine prefix";
    wineprefix.erase(drive);
  }
  // Read-only everything but the worker's own folder and a private /tmp
  // (where its Wine server lives); no network; its own process numbers, so
  // all it starts ends with it, and with bubblewrap (--die-with-parent),
  // so a kill of bubblewrap ends it all. (Wine starts Unix programs
  // detached, so the sandbox cannot watch gaugebench itself: the worker
  // ends when the mailbox's heartbeat stops.) The
  // prefix's start-up programs stay off: the worker needs none of them.
  // The shell notes bubblewrap's process number for a kill, and removes
  // the worker's writable folder and the module once the sandbox has ended,
  // whatever ended it (the folder itself too, once this side has removed
  // the notes it reads: pid, status.json, sandbox.log); bubblewrap reports
  // the worker's end in status.json. The inner shell
  // puts the worker's error stream on /dev/null, so only bubblewrap's own
  // complaints reach sandbox.log.
  // The private /tmp hides what lies below the real one; a checkout kept
  // there (this program and its Wine prefix) is bound back, read-only.
  std::string kept;
  for (std::string path : {exe.substr(0, exe.rfind('/')), wineprefix}) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.compare(0, 5, "/tmp/") == 0 && path.size() > 5)
      kept += " --ro-bind " + shell_word(path) + " " + shell_word(path);
  }
  std::string script =
      "exec </dev/null >/dev/null 2>/dev/null; /usr/bin/bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp" + kept +
      " --bind " + shell_word(work_path) + " " + shell_word(work_path) +
      " --unshare-net --unshare-ipc --unshare-uts --unshare-pid --die-with-parent --new-session --json-status-fd 3"
      " --chdir " + shell_word(work_path) + " --setenv WINEPREFIX " + shell_word(wineprefix) +
      " --setenv WINEDEBUG -all --setenv WINEDLLOVERRIDES 'mscoree,mshtml=;wineboot.exe=d'" +
      " -- /bin/sh -c 'exec \"$0\" \"$@\" 2>/dev/null' /usr/bin/wine " + shell_word(exe) + " --worker mailbox 3>" +
      shell_word(folder + "/status.json") + " 2>" + shell_word(folder + "/sandbox.log") + " & echo $! >" +
      shell_word(folder + "/pid") + "; wait $!; rm -rf " + shell_word(work_path) + " " + shell_word(folder + "/module.gau") +
      "; rmdir " + shell_word(folder);
  // One Windows command-line argument: its double quotes escaped.
  std::string quoted;
  for (char c : script) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  std::wstring command = L"Z:\\bin\\sh -c \"" + wide(quoted) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &start,
                      &info))
    return "could not start the sandbox (error " + std::to_string(GetLastError()) + ")";
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  return "";
}

std::string Session::Worker::wait_ready() {
  ULONGLONG start = GetTickCount64();
  alive = true;
  while (!control->ready) {
    DWORD code;
    if (has_ended(&code)) {
      alive = false;
      std::string complaint = first_line(scratch + L"\\sandbox.log");
      if (!complaint.empty()) return "the sandbox did not start: " + complaint;
      return "its worker process ended as it started (exit code " + std::to_string(code) + ")";
    }
    // bubblewrap says why it cannot start on its error stream.
    if (sandboxed && GetTickCount64() - start > 50 && !first_line(scratch + L"\\sandbox.log").empty() && !control->ready) {
      kill();
      alive = false;
      return "the sandbox did not start: " + first_line(scratch + L"\\sandbox.log");
    }
    if (GetTickCount64() - start > kStartLimitMs) {
      kill();
      alive = false;
      std::string complaint = first_line(scratch + L"\\sandbox.log");
      if (!complaint.empty()) return "the sandbox did not start: " + complaint;
      return "its worker did not start within " + seconds_text(kStartLimitMs);
    }
    Sleep(5);
  }
  return "";
}

// True when the worker has ended; its exit code in `code`.
bool Session::Worker::has_ended(DWORD* code) {
  *code = 0;
  if (!sandboxed) {
    if (!process) return true;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(process, code);
    return true;
  }
  HANDLE f = CreateFileW((scratch + L"\\status.json").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    // No folder at all: the sandbox has ended and its notes are gone.
    if (GetFileAttributesW(scratch.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    *code = kKilled;
    return true;
  }
  char text[1024];
  DWORD got = 0;
  if (!ReadFile(f, text, sizeof text - 1, &got, nullptr)) got = 0;
  CloseHandle(f);
  text[got] = 0;
  const char* exit = strstr(text, "\"exit-code\":");
  if (exit) {
    *code = DWORD(strtoul(exit + 12, nullptr, 10));
    return true;
  }
  // A bubblewrap that was killed reports nothing: it has simply gone.
  std::string pid = first_line(scratch + L"\\pid");
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  std::string line = first_line(L"Z:\\proc\\" + wide(pid) + L"\\stat");
  size_t paren = line.rfind(')');
  bool gone = line.empty() || (paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z');
  if (gone) *code = kKilled;
  return gone;
}

// Ends the worker and everything in its sandbox.
void Session::Worker::kill() {
  if (!sandboxed) {
    if (process) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
    }
    return;
  }
  std::string pid = first_line(scratch + L"\\pid");
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return;
  // Killing bubblewrap ends the sandbox's first process, and with it every
  // process in the sandbox.
  std::wstring command = L"Z:\\bin\\sh -c \"kill -KILL " + wide(pid) + L" </dev/null >/dev/null 2>&1\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &start, &info)) {
    if (info.hProcess) CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
  }
  // Gone (or a zombie waiting for this process to reap it) soon after.
  std::wstring stat = L"Z:\\proc\\" + wide(pid) + L"\\stat";
  for (int k = 0; k < 200; ++k) {
    std::string line = first_line(stat);
    size_t paren = line.rfind(')');
    if (line.empty() || (paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z')) return;
    Sleep(10);
  }
}

bool Session::Worker::exchange(wire::Writer& request, uint8_t reply_type, std::vector<uint8_t>* reply,
                               wire::Reader* reader, uint64_t ceiling_ms, uint32_t limit) {
  if (!alive) return false;
  const std::string& message = request.message();
  if (message.size() - 4 > wire::kRequestSize) return false;
  memcpy(mailbox + wire::kRequestOffset, message.data() + 4, message.size() - 4);
  control->request_length = uint32_t(message.size() - 4);
  MemoryBarrier();
  control->request_sequence = ++sequence;
  ULONGLONG start = GetTickCount64(), moved = start, checked = start;
  uint32_t seen = crumb->sequence;
  // The worker has its own watchdog, which says where the module is
  // stuck; this one is for a worker that cannot.
  const uint64_t backstop = uint64_t(limits.call_timeout_ms) + 3000;
  for (unsigned spins = 0; control->reply_sequence != sequence; ++spins) {
    if (spins < 2000) {
      YieldProcessor();
      continue;
    }
    Sleep(1);
    ULONGLONG now = GetTickCount64();
    if (crumb->sequence != seen) seen = crumb->sequence, moved = now;
    if (now - checked >= 20) {
      checked = now;
      DWORD code;
      if (has_ended(&code)) {
        ended();
        return false;
      }
    }
    if (now - moved > backstop || now - start > ceiling_ms + 3000) {
      hung(crumb->in_call != 0);
      return false;
    }
  }
  MemoryBarrier();
  uint32_t n = control->reply_length;
  if (n == 0 || n > limit || n > wire::kReplySize) {
    malformed();
    return false;
  }
  // A copy: the worker's side may still change the mailbox.
  reply->assign(mailbox + wire::kReplyOffset, mailbox + wire::kReplyOffset + n);
  *reader = wire::Reader(reply->data(), reply->size());
  uint8_t type = reader->type();
  if (type == reply_type || (type == wire::kError && reply_type != wire::kOk)) return true;
  malformed();
  return false;
}

// The worker has ended: say how, from the breadcrumb and its exit code.
void Session::Worker::ended() {
  alive = false;
  DWORD code = 0;
  for (int k = 0; k < 100 && !has_ended(&code); ++k) Sleep(10);
  failure.routine = crumb_text(crumb->routine);
  if (crumb->fault) {
    failure.what = crumb_text(crumb->what);
    failure.where = crumb_text(crumb->where);
  } else {
    failure.what = exit_words(code);
  }
  if (!has_ended(&code)) kill();
}

// No progress for too long, and the worker's watchdog has not acted.
void Session::Worker::hung(bool in_call) {
  alive = false;
  kill();
  failure.routine = crumb_text(crumb->routine);
  if (crumb->fault) {
    failure.what = crumb_text(crumb->what);
    failure.where = crumb_text(crumb->where);
    return;
  }
  failure.what = in_call ? "did not return within " + seconds_text(limits.call_timeout_ms)
                         : "the worker stopped answering for " + seconds_text(limits.call_timeout_ms);
}

void Session::Worker::malformed() {
  alive = false;
  kill();
  failure.routine = crumb_text(crumb->routine);
  failure.what = "the worker sent a malformed reply (the module may have overwritten the host's memory)";
}

void Session::Worker::shut() {
  if (alive) {
    wire::Writer quit(wire::kQuit);
    std::vector<uint8_t> body;
    wire::Reader r;
    exchange(quit, wire::kOk, &body, &r, 2000);
    alive = false;
    DWORD code;
    int k = 0;
    while (!has_ended(&code) && k++ < 200) Sleep(5);
    if (k > 200) kill();
  }
  if (process) CloseHandle(process), process = nullptr;
  beating = false;
  if (heart) WaitForSingleObject(heart, INFINITE), CloseHandle(heart), heart = nullptr;
  if (mailbox) UnmapViewOfFile(mailbox), mailbox = nullptr, crumb = nullptr, control = nullptr;
  if (mapping) CloseHandle(mapping), mapping = nullptr;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file), file = INVALID_HANDLE_VALUE;
  if (!scratch.empty()) {
    if (sandboxed) {
      // The sandbox's shell removes the worker's folder and the module once
      // the sandbox has let go of them, then the folder if these notes are
      // gone; whichever of the two comes last removes the folder.
      for (const wchar_t* note : {L"\\pid", L"\\status.json", L"\\sandbox.log"}) DeleteFileW((scratch + note).c_str());
      RemoveDirectoryW(scratch.c_str());
    } else {
      for (int k = 0; k < 20; ++k) {
        remove_tree(scratch);
        if (GetFileAttributesW(scratch.c_str()) == INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
      }
    }
    scratch.clear();
  }
}

Session::Session() = default;
Session::~Session() { close(); }

bool Session::open(const std::string& module_path, const Limits& limits, std::string* error) {
  close();
  failed_ = false;
  failure_ = ModuleFailure();
  std::vector<uint8_t> module;
  if (!host::read_whole_file(module_path, kMaxModuleFile, &module, error)) return false;
  *error = host::header_problem(host::read_module_file(module.data(), module.size()));
  if (!error->empty()) return false;

  auto w = std::make_unique<Worker>();
  w->limits = limits;
  size_t slash = module_path.find_last_of("\\/");
  w->module_name = printable(slash == std::string::npos ? module_path : module_path.substr(slash + 1));
  *error = w->create_scratch(module);
  if (error->empty()) *error = w->create_mailbox();
  if (error->empty()) *error = w->launch();
  if (error->empty()) *error = w->wait_ready();
  if (!error->empty()) return false;

  wire::Writer load(wire::kLoad);
  load.str(utf8(w->scratch + L"\\module.gau")).str(w->module_name).u32(uint32_t(limits.call_timeout_ms));
  std::vector<uint8_t> body;
  wire::Reader r;
  worker_ = std::move(w);
  if (!worker_->exchange(load, wire::kLoaded, &body, &r, uint64_t(limits.call_timeout_ms) * 3 + 2000)) {
    failed_ = true;
    failure_ = worker_->failure;
    *error = failure_.line();
    return false;
  }
  if (body[0] == wire::kError) {
    std::string reason = r.str();
    *error = r.ok() ? printable(reason) : "the worker could not load it";
    close();
    return false;
  }
  return true;
}

namespace {
uint64_t ceiling(const Limits& limits, uint64_t frames) { return (frames + 1) * 3 * uint64_t(limits.call_timeout_ms) + 2000; }
}  // namespace

#define SESSION_EXCHANGE(request, reply_type, body, reader, ceiling_ms, ...)                     \
  if (!worker_ || failed_) return false;                                                          \
  if (!worker_->exchange(request, reply_type, &body, &reader, ceiling_ms __VA_OPT__(, ) __VA_ARGS__)) { \
    failed_ = true;                                                                               \
    failure_ = worker_->failure;                                                                  \
    return false;                                                                                 \
  }

bool Session::set_variable(uint32_t id, double value) {
  wire::Writer w(wire::kSet);
  w.u32(id).f64(value);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kOk, body, r, ceiling(worker_->limits, 0));
  return true;
}

bool Session::start() {
  wire::Writer w(wire::kStart);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kOk, body, r, ceiling(worker_->limits, 4));
  return true;
}

bool Session::frames(uint32_t count) {
  wire::Writer w(wire::kFrames);
  w.u32(count);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kOk, body, r, ceiling(worker_->limits, count));
  return true;
}

bool Session::frame() { return frames(1); }

bool Session::hit(int x, int y, HitInfo* out) {
  wire::Writer w(wire::kHit);
  w.i32(x).i32(y);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kHitReply, body, r, ceiling(worker_->limits, 0));
  out->cursor = r.i32();
  out->help_id = r.u32();
  if (!r.done()) return worker_->malformed(), failed_ = true, failure_ = worker_->failure, false;
  return true;
}

bool Session::click(int x, int y, ClickInfo* out) {
  wire::Writer w(wire::kClick);
  w.i32(x).i32(y);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kClickReply, body, r, ceiling(worker_->limits, 1));
  out->hit.cursor = r.i32();
  out->hit.help_id = r.u32();
  out->list_index = r.i32();
  out->event = r.u32();
  out->called = r.u32() != 0;
  out->callback = r.u32();
  out->result = r.u32();
  if (!r.done() || out->list_index < -1 || out->list_index > 1024)
    return worker_->malformed(), failed_ = true, failure_ = worker_->failure, false;
  return true;
}

bool Session::state(GaugeState* out) {
  wire::Writer w(wire::kState);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kStateReply, body, r, ceiling(worker_->limits, 0));
  GaugeState s;
  s.gauge_name = r.str();
  s.size_mm = r.u32();
  s.width = r.i32();
  s.height = r.i32();
  uint32_t count = r.count(wire::kMaxElements);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    ElementInfo e;
    e.index = int(i + 1);
    e.kind_code = r.u32();
    e.kind = host::kind_word(e.kind_code, i == 0);
    e.x = r.i32();
    e.y = r.i32();
    e.shown = r.u32() != 0;
    e.bitmap = r.u32();
    e.has_bitmap = e.bitmap != kNoBitmap;
    e.width = r.i32();
    e.height = r.i32();
    e.has_variable = r.u32() != 0;
    e.variable = r.u32();
    e.value = r.f64();
    e.angle = r.f64();
    e.text = r.str();
    e.box_width = r.i32();
    e.box_height = r.i32();
    e.character_count = int(std::min<uint32_t>(r.u32(), 1u << 20));
    s.elements.push_back(e);
  }
  uint32_t nv = r.count(wire::kMaxViolations);
  for (uint32_t i = 0; i < nv && r.ok(); ++i) s.violations.push_back(r.str());
  uint32_t ne = r.count(wire::kMaxEvents);
  for (uint32_t i = 0; i < ne && r.ok(); ++i) s.events.push_back(r.u32());
  uint32_t nf = r.count(wire::kMaxFonts);
  for (uint32_t i = 0; i < nf && r.ok(); ++i) {
    host::FontChoice f;
    f.face = r.str();
    f.used = r.str();
    f.path = r.str();
    f.substitute = r.u32() != 0;
    s.fonts.push_back(f);
  }
  uint32_t nl = r.count(wire::kMaxLookedUp);
  for (uint32_t i = 0; i < nl && r.ok(); ++i) s.looked_up.push_back(r.u32());
  if (!r.done()) return worker_->malformed(), failed_ = true, failure_ = worker_->failure, false;
  *out = std::move(s);
  return true;
}

bool Session::render(int scale, host::Picture* out, std::string* error) {
  if (error) error->clear();
  wire::Writer w(wire::kRender);
  w.u32(uint32_t(scale));
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kPicture, body, r, ceiling(worker_->limits, 0), wire::kMaxPictureMessage);
  if (body[0] == wire::kError) {
    std::string reason = r.str();
    if (error) *error = printable(reason);
    out->reset(0, 0, 0);
    return true;
  }
  int32_t width = r.i32(), height = r.i32();
  if (width < 0 || height < 0 || uint64_t(width) * uint64_t(height) > wire::kMaxPicturePixels)
    return worker_->malformed(), failed_ = true, failure_ = worker_->failure, false;
  const uint8_t* pixels = r.raw(size_t(width) * size_t(height) * 4);
  if (!pixels || !r.done()) return worker_->malformed(), failed_ = true, failure_ = worker_->failure, false;
  out->reset(width, height, 0);
  memcpy(out->pixels.data(), pixels, out->pixels.size() * 4);
  for (uint32_t& p : out->pixels) p &= 0xFFFFFF;
  return true;
}

bool Session::stop() {
  wire::Writer w(wire::kStop);
  std::vector<uint8_t> body;
  wire::Reader r;
  SESSION_EXCHANGE(w, wire::kOk, body, r, ceiling(worker_->limits, 2));
  return true;
}

bool Session::failed() const { return failed_; }
const ModuleFailure& Session::failure() const { return failure_; }

void Session::close() { worker_.reset(); }

}  // namespace bench
