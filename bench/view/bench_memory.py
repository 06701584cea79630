"""Benchmark: the view for a long run at 18 frames a second or more, the
needle moving all the time; the memory of every process involved (the
view, its worker and sandbox, chromium's processes) must stay flat.
Budget: each process's resident memory grows less than 5 % from the
first sample after warming up to the last.

Usage: bench_memory.py [SECONDS [GAUGEBENCH.exe [MODULE.gau]]]   (default 600 s)
"""

import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "view"))
from view_harness import ViewServer, browser, close_browser, processes_with_environment, wait_for  # noqa: E402

BUDGET_GROWTH = 0.05
WARM_UP_S = 30


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def name_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = [w.decode(errors="replace") for w in f.read().split(b"\0") if w]
    except OSError:
        return "?"
    for w in words:
        if w.startswith("--type="):
            return "chromium " + w[len("--type="):]
    return " ".join(os.path.basename(w) if w.startswith("/") else w for w in words[:3])[:60]


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 600
    bench = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "bench", "gaugebench.exe")
    module = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "dist", "Velt_Airspeed.gau")
    marker = "GAUGEBENCH_VIEW_BENCH=%d" % os.getpid()
    env = dict(os.environ)
    env["GAUGEBENCH_VIEW_BENCH"] = str(os.getpid())
    server = ViewServer(bench, module, env=env)
    driver = browser()
    try:
        driver.get(server.url)
        wait_for(lambda: driver.execute_script("return document.querySelector('#variable-61 .field') !== null"),
                 what="the controls")
        # The needle sweeps at 18 steps a second, so every frame is new.
        driver.execute_script(
            "let k = 0; setInterval(() => { const f = document.querySelector('#variable-61 .field');"
            "f.value = String(60 + (k++ * 7) % 640); f.dispatchEvent(new Event('change')); }, 1000 / 18);")
        ours = set(processes_with_environment(marker))
        profile = driver.profile_dir
        def chromium():
            found = set()
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        with open("/proc/%s/cmdline" % pid, "rb") as f:
                            if profile.encode() in f.read():
                                found.add(int(pid))
                    except OSError:
                        pass
            return found
        time.sleep(WARM_UP_S)
        pids = ours | set(processes_with_environment(marker)) | chromium()
        first = {p: rss_kib(p) for p in pids}
        names = {p: name_of(p) for p in pids}
        frames0 = driver.execute_script("return [gaugeView.framesShown, gaugeView.framesAnswered]")
        t0 = time.time()
        next_report = 60
        while time.time() - t0 < seconds:
            time.sleep(min(10, seconds))
            if time.time() - t0 >= next_report:
                next_report += 60
                trace = ", ".join("%s %d KiB" % (names[p].split()[0], rss_kib(p) or 0) for p in sorted(pids)
                                  if names[p].startswith("gaugebench.exe"))
                print("  after %3.0f s: %s" % (time.time() - t0, trace), flush=True)
        elapsed = time.time() - t0
        frames1 = driver.execute_script("return [gaugeView.framesShown, gaugeView.framesAnswered]")
        last = {p: rss_kib(p) for p in pids}
    finally:
        close_browser(driver)
        server.stop()
    fps = (frames1[0] - frames0[0]) / elapsed
    ran = (frames1[1] - frames0[1]) / elapsed
    print("view memory over %.0f s after %d s of warming up: %.1f frames a second run, %.1f new pictures a second "
          "drawn (budget >= 18)" % (elapsed, WARM_UP_S, ran, fps))
    worst = 0.0
    for p in sorted(pids):
        if first.get(p) and last.get(p):
            growth = last[p] / first[p] - 1
            worst = max(worst, growth)
            print("  %7d  %-40s %8d KiB -> %8d KiB  %+6.2f %%" % (p, names[p], first[p], last[p], growth * 100))
        else:
            print("  %7d  %-40s ended during the run" % (p, names[p]))
    print("  largest growth / budget (5 %%) = %.2f  %s" % (worst / BUDGET_GROWTH,
                                                        "ok" if worst < BUDGET_GROWTH else "OVER BUDGET"))
    return 0 if worst < BUDGET_GROWTH and fps >= 18 else 1


if __name__ == "__main__":
    sys.exit(main())
