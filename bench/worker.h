// The worker side of a Session: `gaugebench --worker TOKEN`.

#ifndef BENCH_WORKER_H
#define BENCH_WORKER_H

#include <string>

namespace bench {

// Serves one session over the pipe named by `token`; never returns normally.
int worker_main(const std::wstring& token);

}  // namespace bench

#endif  // BENCH_WORKER_H
