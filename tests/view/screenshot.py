"""Takes the README's picture of the view: the airspeed gauge at 250
knots, its bug raised to 300, Mach 0.38, the pointer on the bug knob.

Usage: screenshot.py GAUGEBENCH.exe Velt_Airspeed.gau OUT.png
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_harness import ViewServer, browser, close_browser, wait_for  # noqa: E402
from test_view import Page, RIGHT_KNOB_RAISE  # noqa: E402


def main():
    bench, module, out = sys.argv[1:4]
    server = ViewServer(bench, module)
    driver = browser(1280, 860)
    try:
        page = Page(server, driver)
        for variable, value in ((61, "250"), (116, "180"), (64, "%.4f" % (0.38 * 20480))):
            page.set_field(variable, value)
        for _ in range(8):
            page.click_at(*RIGHT_KNOB_RAISE)
        wait_for(lambda: page.cell(4, "value") == "100", what="the bug at 100")
        page.point_at(*RIGHT_KNOB_RAISE)
        time.sleep(1.0)
        driver.save_screenshot(out)
    finally:
        close_browser(driver)
        server.stop()
    print(out)


if __name__ == "__main__":
    main()
