"""Benchmark: from a changed control on the view's page to the new
frame's pixels drawn in the browser, at scale 2. Budget: median <= 50 ms.

The page times it itself (gaugeView.latencies): from the control's event
to the first picture drawn from a frame asked for after the change was
taken. Each change moves the airspeed needle, so every one gives new pixels.

Usage: bench_latency.py [GAUGEBENCH.exe [MODULE.gau [SAMPLES]]]
"""

import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "view"))
from view_harness import ViewServer, browser, close_browser, wait_for  # noqa: E402

BUDGET_MS = 50.0


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench", "gaugebench.exe")
    module = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "dist", "Velt_Airspeed.gau")
    samples = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    server = ViewServer(bench, module)
    driver = browser()
    try:
        driver.get(server.url)
        wait_for(lambda: driver.execute_script("return gaugeView.framesShown") > 0, what="a first frame")
        wait_for(lambda: driver.execute_script("return document.querySelector('#variable-61 .field') !== null"),
                 what="the controls")
        driver.execute_script("gaugeView.latencies = []")
        for k in range(samples):
            value = 100 + (k % 2) * 400 + k % 7  # the needle swings across the dial
            driver.execute_script(
                "const f = document.querySelector('#variable-61 .field');"
                "f.value = arguments[0]; f.dispatchEvent(new Event('change'));", str(value))
            wait_for(lambda: driver.execute_script("return gaugeView.latencies.length") > k, timeout=10,
                     interval=0.002, what="sample %d" % k)
            time.sleep(0.02)
        latencies = driver.execute_script("return gaugeView.latencies")
    finally:
        close_browser(driver)
        server.stop()
    latencies.sort()
    median = statistics.median(latencies)
    p90 = latencies[int(len(latencies) * 0.9)]
    print("view latency, control change to new pixels at scale 2: %d samples" % len(latencies))
    print("  median %.1f ms, 90th percentile %.1f ms, max %.1f ms" % (median, p90, latencies[-1]))
    print("  median / budget (%.0f ms) = %.2f  %s" % (BUDGET_MS, median / BUDGET_MS,
                                                      "ok" if median <= BUDGET_MS else "OVER BUDGET"))
    return 0 if median <= BUDGET_MS else 1


if __name__ == "__main__":
    sys.exit(main())
