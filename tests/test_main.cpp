// GoogleTest's main, with one wait before the program ends.
//
// On Windows GoogleTest keeps its per-thread values (the failure reporter
// that ASSERT_NO_FATAL_FAILURE swaps in, the SCOPED_TRACE stack) in a
// registry that starts a watcher thread the first time a thread uses one.
// A program that runs one short test can end while that thread is still
// starting: under ctest -j15 the Wine server is busy and the new thread
// waits for the reply to its first request. Wine 8 cannot kill a thread in
// that state: the signal that ends it finds the thread's C library register
// (%gs) not yet saved, the handler faults on it, and the whole process dies
// of SIGSEGV after "[  PASSED  ]". (Ending through TerminateProcess instead
// of returning would not help: it ends the other threads with the same
// signal.)
//
// So the program notes every thread that has got through its start (the TLS
// callback below runs in each new thread once Wine has set it up, before its
// start routine) and, before it ends, waits until every other thread of the
// process is among them. The watcher normally started long before, so the
// wait costs nothing; it is bounded so that a thread that never starts cannot
// hang a test.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>

namespace {

constexpr int kMaxThreads = 256;
std::atomic<DWORD> started_ids[kMaxThreads];
std::atomic<int> started_count{0};

void NTAPI note_started_thread(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH) return;
  int slot = started_count.fetch_add(1);
  if (slot < kMaxThreads) started_ids[slot].store(GetCurrentThreadId());
}

bool has_started(DWORD id) {
  int count = started_count.load();
  if (count > kMaxThreads) return true;  // too many to tell: assume so
  for (int i = 0; i < count; ++i)
    if (started_ids[i].load() == id) return true;
  return false;
}

// Whether every thread of this process but the calling one has started.
// True too when the threads cannot be listed: then there is nothing to wait on.
bool all_threads_started() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
  bool all = true;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more && all;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
        !has_started(entry.th32ThreadID))
      all = false;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return all;
}

void wait_for_starting_threads() {
  for (int waited_ms = 0; waited_ms < 10000 && !all_threads_started(); waited_ms += 5)
    Sleep(5);
}

}  // namespace

// The MinGW runtime calls every callback placed between .CRT$XLA and
// .CRT$XLZ for each thread of the program.
extern "C" __attribute__((used, section(".CRT$XLF")))
const PIMAGE_TLS_CALLBACK gauge_test_thread_callback = note_started_thread;

int main(int argc, char** argv) {
  std::printf("Running main() from %s\n", __FILE__);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  wait_for_starting_threads();
  return result;
}
