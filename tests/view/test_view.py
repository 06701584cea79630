"""gaugebench view in a real browser: Debian's chromium, headless, driven
by selenium, on the page gaugebench serves for the real airspeed module
(and a hostile one) run under Wine.

Usage: test_view.py --bench GAUGEBENCH.exe --airspeed Velt_Airspeed.gau
                    --tit Bremil.tit-4.gau --gen QX.gen.light.gau --hostile HOSTILE.gau
"""

import http.client
import json
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_harness import WINE_RUN, ViewServer, browser, close_browser, processes_with_environment, wait_for  # noqa: E402
from module_copies import NEEDLE_FAULTS, hostile_copy, run_bench  # noqa: E402  (view_harness puts tests/ on the path)

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ARGS = {}
SCALE = 2  # the page's default

# The airspeed gauge's knobs: 32 by 32 boxes centred at (24, 159) and
# (158, 159); the left half of each carries cursor 2, the right half 1.
RIGHT_KNOB_RAISE = (166, 159)
RIGHT_KNOB_LOWER = (150, 159)
LEFT_KNOB_LEFT = (16, 159)
LEFT_KNOB_RIGHT = (32, 159)
KNOB_HELP_ID = 42048


class Page:
    """The view's page in a browser, with what the tests read of it."""

    def __init__(self, server, driver):
        self.server = server
        self.driver = driver
        driver.get(server.url)
        wait_for(lambda: self.rows(), what="the element panel")
        wait_for(lambda: self.js("return gaugeView.framesShown") > 0, what="a first frame")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#elements tbody tr")

    def cell(self, index, name):
        return self.driver.find_element(By.CSS_SELECTOR, "#element-%d td.%s" % (index, name)).text

    def state(self):
        return json.loads(self.server.get("/state")[1])

    def pixel(self, x, y):
        """The canvas pixel at gauge pixel (x, y), sampled at its centre."""
        return tuple(self.js(
            "const c = document.getElementById('gauge');"
            "return Array.from(c.getContext('2d').getImageData(arguments[0], arguments[1], 1, 1).data);",
            x * SCALE + SCALE // 2, y * SCALE + SCALE // 2))

    def set_field(self, variable, text):
        field = self.driver.find_element(By.CSS_SELECTOR, "#variable-%d .field" % variable)
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text, Keys.ENTER)

    def _offset(self, x, y):
        canvas = self.driver.find_element(By.ID, "gauge")
        w, h = canvas.size["width"], canvas.size["height"]
        # Selenium's offsets count from the element's centre.
        return canvas, int(x * SCALE + SCALE // 2 - w / 2), int(y * SCALE + SCALE // 2 - h / 2)

    def point_at(self, x, y):
        canvas, dx, dy = self._offset(x, y)
        ActionChains(self.driver).move_to_element_with_offset(canvas, dx, dy).perform()

    def click_at(self, x, y):
        canvas, dx, dy = self._offset(x, y)
        ActionChains(self.driver).move_to_element_with_offset(canvas, dx, dy).click().perform()

    def log_texts(self):
        return [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#log li")]

    def frames(self):
        return self.js("return gaugeView.framesShown")


def element(state, index):
    return next(e for e in state["elements"] if e["index"] == index)


class Airspeed(unittest.TestCase):
    """The airspeed gauge driven, clicked and watched through the page."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="gaugebench-view-")
        cls.module = os.path.join(cls.folder, "Velt_Airspeed.gau")
        shutil.copy(ARGS["airspeed"], cls.module)
        cls.server = ViewServer(ARGS["bench"], cls.module)
        try:
            cls.driver = browser()
            cls.page = Page(cls.server, cls.driver)
        except BaseException:
            cls.server.stop()  # tearDownClass does not run after a failed set-up
            raise

    @classmethod
    def tearDownClass(cls):
        close_browser(cls.driver)
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_one_control_per_variable_read(self):
        ids = sorted(int(row.get_attribute("id").split("-")[1])
                     for row in self.driver.find_elements(By.CSS_SELECTOR, "#variables .variable"))
        self.assertEqual(ids, [61, 64, 116])
        # The needles' sliders span their calibration tables, 60 to 700 knots.
        ranges = {61: ("60", "700"), 116: ("60", "700"), 64: None}
        for variable in ids:
            row = self.driver.find_element(By.ID, "variable-%d" % variable)
            slider = row.find_element(By.CSS_SELECTOR, "input.slider")
            self.assertEqual(slider.get_attribute("type"), "range")
            self.assertEqual(row.find_element(By.CSS_SELECTOR, "input.field").get_attribute("type"), "text")
            if ranges[variable]:
                self.assertEqual((slider.get_attribute("min"), slider.get_attribute("max")), ranges[variable])

    def test_variable_61_moves_the_main_needle(self):
        page = self.page
        pivot = element(page.state(), 3)
        # Where the needle will point at 480 knots, sampled before it moves there.
        page.set_field(61, "480")
        wait_for(lambda: page.cell(3, "value") == "480", what="the panel to show 480")
        angle = math.radians(element(page.state(), 3)["angle"])
        ray = [(round(pivot["x"] + r * math.cos(angle)), round(pivot["y"] + r * math.sin(angle)))
               for r in range(30, 70, 4)]
        at_480 = wait_for(lambda: [page.pixel(x, y) for x, y in ray], what="pixels")
        page.set_field(61, "60")
        wait_for(lambda: page.cell(3, "value") == "60", what="the panel to show 60")
        at_60 = wait_for(lambda: ([page.pixel(x, y) for x, y in ray] != at_480) and
                         [page.pixel(x, y) for x, y in ray], what="the needle to leave 480")
        changed = sum(1 for a, b in zip(at_480, at_60) if a != b)
        self.assertGreaterEqual(changed, len(ray) // 2, "the needle's pixels at 480 kt did not change")
        page.set_field(61, "480")
        wait_for(lambda: [page.pixel(x, y) for x, y in ray] == at_480, what="the needle back at 480")

    def test_field_takes_nan_and_infinities(self):
        page = self.page
        for text, value in (("nan", "60"), ("inf", "700"), ("-inf", "60"), ("1e9", "700")):
            with self.subTest(text=text):
                page.set_field(116, text)
                wait_for(lambda: page.cell(5, "value") == value, what="the marker clamped to %s" % value)

    def test_slider_drives_the_marker(self):
        page = self.page
        page.set_field(116, "300")  # the slider follows the field, away from both ends
        wait_for(lambda: page.cell(5, "value") == "300", what="the marker at 300")
        slider = self.driver.find_element(By.CSS_SELECTOR, "#variable-116 input.slider")
        for key, value in ((Keys.END, "700"), (Keys.HOME, "60")):
            with self.subTest(value=value):
                slider.send_keys(key)
                wait_for(lambda: page.cell(5, "value") == value, what="the marker at %s" % value)
                self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#variable-116 .field").get_attribute("value"),
                                 value)

    def test_two_clicks_on_the_right_knob_raise_the_bug_by_10(self):
        page = self.page
        before = element(page.state(), 4)["value"]
        page.click_at(*RIGHT_KNOB_RAISE)
        page.click_at(*RIGHT_KNOB_RAISE)
        wait_for(lambda: element(page.state(), 4)["value"] == before + 10, what="the bug 10 knots up")
        wait_for(lambda: page.cell(4, "value") == "%g" % (before + 10), what="the panel to show the bug")
        self.assertTrue(any("called callback" in t for t in page.log_texts()))
        page.click_at(*RIGHT_KNOB_LOWER)
        page.click_at(*RIGHT_KNOB_LOWER)
        wait_for(lambda: element(page.state(), 4)["value"] == before, what="the bug back down")

    def test_left_knob_sends_its_events(self):
        page = self.page
        for point, event in ((LEFT_KNOB_LEFT, 65897), (LEFT_KNOB_RIGHT, 65896)):
            with self.subTest(event=event):
                count = sum("sent event %d" % event in t for t in page.log_texts())
                page.click_at(*point)
                wait_for(lambda: sum("sent event %d" % event in t for t in page.log_texts()) == count + 1,
                         what="event %d in the log" % event)

    def test_pointer_shows_help_id_and_cursor(self):
        page = self.page
        cases = [(RIGHT_KNOB_RAISE, KNOB_HELP_ID, "1", "e-resize"), (RIGHT_KNOB_LOWER, KNOB_HELP_ID, "2", "w-resize"),
                 (LEFT_KNOB_LEFT, KNOB_HELP_ID, "2", "w-resize"), ((90, 40), 41993, "-1", "default")]
        pointer = self.driver.find_element(By.ID, "pointer")
        canvas = self.driver.find_element(By.ID, "gauge")
        for point, help_id, cursor, css in cases:
            with self.subTest(point=point):
                page.point_at(*point)
                wait_for(lambda: pointer.get_attribute("data-help-id") == str(help_id) and
                         pointer.get_attribute("data-cursor") == cursor, what="help id %d" % help_id)
                self.assertIn("help id %d" % help_id, pointer.text)
                self.assertEqual(canvas.value_of_css_property("cursor"), css)

    def test_frames_keep_coming(self):
        page = self.page
        shown = page.frames()
        # A changing readout gives new pictures; unchanged ones are skipped.
        for k in range(6):
            page.set_field(64, str(2048 * (k + 1)))
            time.sleep(0.1)
        wait_for(lambda: page.frames() >= shown + 3, what="new frames")

    def test_check_findings_and_no_violations(self):
        page = self.page
        summary = wait_for(lambda: self.driver.find_element(By.ID, "check-summary").text, what="check's summary")
        self.assertIn('"Military Airspeed Gauge", 5 elements, a mouse-region list of 11 entries', summary)
        self.assertTrue(summary.endswith("no problems found"), summary)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#check-problems li:not(.none)"), [])
        self.assertEqual(page.state()["violations"], [])


class Access(unittest.TestCase):
    """Only the printed address is answered, and only on loopback."""

    @classmethod
    def setUpClass(cls):
        cls.server = ViewServer(ARGS["bench"], ARGS["airspeed"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def status(self, target, host=None, method="GET", body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=20)
        c.putrequest(method, target, skip_host=True)
        c.putheader("Host", host if host is not None else "127.0.0.1:%d" % self.server.port)
        if body is not None:
            c.putheader("Content-Length", str(len(body)))
        c.endheaders(body.encode() if body is not None else None)
        r = c.getresponse()
        r.read()
        c.close()
        return r.status

    def test_token_and_host_are_required(self):
        port, token = self.server.port, self.server.token
        cases = [
            ("/?token=" + token, None, 200),
            ("/", None, 403),
            ("/?token=", None, 403),
            ("/?token=" + token[:-1], None, 403),
            ("/?token=" + token + "0", None, 403),
            ("/state", None, 403),
            ("/frame?scale=2", None, 403),
            ("/state?token=" + token, None, 200),
            ("/?token=" + token, "localhost:%d" % port, 403),
            ("/?token=" + token, "evil.example:%d" % port, 403),
            ("/?token=" + token, "127.0.0.1", 403),
            ("/?token=" + token, "", 403),
        ]
        for target, host, expected in cases:
            with self.subTest(target=target, host=host):
                self.assertEqual(self.status(target, host), expected)
        self.assertEqual(self.status("/set", method="POST", body="id=61&value=100"), 403)

    def test_hostile_requests_get_plain_refusals(self):
        token = self.server.token
        cases = [
            ("/frame?scale=9&token=" + token, 400),
            ("/frame?scale=x&token=" + token, 400),
            ("/nothing?token=" + token, 404),
            ("/%zz?token=" + token, 400),
            ("/state?token=%00" + token, 400),
        ]
        for target, expected in cases:
            with self.subTest(target=target):
                self.assertEqual(self.status(target), expected)
        host = "Host: 127.0.0.1:%d\r\n" % self.server.port
        good = "GET /state?token=%s HTTP/1.1\r\n" % token
        raw = [
            ("header over its bound", "GET / HTTP/1.1\r\nX-Long: " + "a" * 20000 + "\r\n\r\n", 413),
            ("body over its bound", "POST /set?token=%s HTTP/1.1\r\n%sContent-Length: 999999999\r\n\r\n" % (token, host), 413),
            ("a TLS hello", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400),
            ("two Host headers", good + host + "Host: evil.example\r\n\r\n", 400),
            ("a folded header", good + host + "X-A: 1\r\n  folded\r\n\r\n", 400),
            ("chunked body", "POST /set?token=%s HTTP/1.1\r\n%sTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" % (token, host), 400),
            ("a bad length", "POST /set?token=%s HTTP/1.1\r\n%sContent-Length: -1\r\n\r\n" % (token, host), 400),
            ("HTTP/2.0", "GET /state?token=%s HTTP/2.0\r\n%s\r\n" % (token, host), 400),
            ("an absolute target", "GET http://127.0.0.1/state?token=%s HTTP/1.1\r\n%s\r\n" % (token, host), 400),
            ("a header without a colon", good + host + "Nonsense\r\n\r\n", 400),
            ("a byte above ASCII", good + host + "X-A: \xff\r\n\r\n", 400),
            ("PUT", "PUT /set?token=%s HTTP/1.1\r\n%sContent-Length: 0\r\n\r\n" % (token, host), 405),
            ("a GET of /set", "GET /set?token=%s&id=61&value=1 HTTP/1.1\r\n%s\r\n" % (token, host), 405),
            ("a set without a number", "POST /set?token=%s HTTP/1.1\r\n%sContent-Length: 14\r\n\r\nid=61&value=x1" % (token, host), 400),
            ("a malformed form", "POST /set?token=%s HTTP/1.1\r\n%sContent-Length: 9\r\n\r\nid=%%zz&v=" % (token, host), 400),
            ("a foreign Origin", good + host + "Origin: http://evil.example\r\n\r\n", 403),
        ]
        for what, request, expected in raw:
            with self.subTest(what):
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=20)
                s.sendall(request.encode("latin-1"))
                self.assertIn(b" %d " % expected, s.recv(200))
                s.close()
        # Many requests on one connection, as the page sends them.
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=20)
        s.sendall((good + host + "\r\n").encode() * 3)
        answers = b""
        while answers.count(b"HTTP/1.1 200") < 3:
            chunk = s.recv(65536)
            self.assertTrue(chunk, "the connection closed early")
            answers += chunk
        s.close()
        self.assertEqual(self.status("/?token=" + token), 200)

    def test_listens_on_loopback_only(self):
        listening = []
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                for line in f.readlines()[1:]:
                    local, state = line.split()[1], line.split()[3]
                    address, port = local.split(":")
                    if state == "0A" and int(port, 16) == self.server.port:
                        listening.append(address)
        self.assertEqual(listening, ["0100007F"])
        # Another address of this machine, when it has one, is not answered.
        try:
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.connect(("192.0.2.1", 9))
            other = probe.getsockname()[0]
            probe.close()
        except OSError:
            other = None
        if other and not other.startswith("127."):
            with self.assertRaises(OSError):
                socket.create_connection((other, self.server.port), timeout=5).close()


class CommandLine(unittest.TestCase):
    """Bad command lines and modules: one clear line and exit status 2."""

    def run_view(self, *args):
        return run_bench(ARGS["bench"], "view", *args, timeout=120)

    def test_refusals(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-view-cli-")
        text = os.path.join(folder, "notes.gau")
        with open(text, "w") as f:
            f.write("not a module\n")
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        port = busy.getsockname()[1]
        cases = [
            ((), "view needs a module"),
            ((os.path.join(folder, "missing.gau"),), "missing.gau: no such file"),
            ((text,), "notes.gau: is not a gauge module"),
            ((folder,), "gauge module"),
            ((ARGS["airspeed"], "--port", "0"), "--port wants a number from 1 to 65535"),
            ((ARGS["airspeed"], "--port", "70000"), "--port wants a number from 1 to 65535"),
            ((ARGS["airspeed"], "--port"), "--port wants a number"),
            ((ARGS["airspeed"], "--timeout", "0"), "--timeout wants seconds"),
            ((ARGS["airspeed"], "--bogus"), "unknown option --bogus"),
            ((ARGS["airspeed"], ARGS["tit"]), "more than one module"),
            ((ARGS["airspeed"], "--port", str(port)), "port %d of 127.0.0.1 is in use" % port),
        ]
        try:
            for args, message in cases:
                with self.subTest(args=args):
                    status, out, err = self.run_view(*args)
                    self.assertEqual(status, 2, out + err)
                    self.assertIn(message, err)
                    self.assertTrue(err.startswith("gaugebench: "), err)
                    self.assertEqual(out, "")
        finally:
            busy.close()
            shutil.rmtree(folder, ignore_errors=True)

    def test_given_port_is_served(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        server = ViewServer(ARGS["bench"], ARGS["airspeed"], "--port", str(port))
        try:
            self.assertEqual(server.port, port)
            self.assertEqual(server.get("/")[0], 200)
        finally:
            server.stop()


class Reload(unittest.TestCase):
    """A module file replaced on disk is loaded afresh, and the page says so."""

    def test_replaced_module_reloads(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-view-")
        module = os.path.join(folder, "gauge.gau")
        shutil.copy(ARGS["airspeed"], module)
        server = ViewServer(ARGS["bench"], module)
        driver = None
        try:
            driver = browser()
            page = Page(server, driver)
            title = driver.find_element(By.ID, "title")
            self.assertEqual(title.text, "Military Airspeed Gauge")
            generation = page.state()["generation"]
            # As a linker writes a rebuild: a new file put in place.
            shutil.copy(ARGS["tit"], module + ".new")
            os.replace(module + ".new", module)
            wait_for(lambda: title.text == "Bremil.tit", timeout=30, what="the temperature gauge")
            notice = driver.find_element(By.ID, "notice")
            self.assertIn("changed", notice.text)
            self.assertIn("new worker", notice.text)
            self.assertGreater(page.state()["generation"], generation)
            wait_for(lambda: [r.get_attribute("id") for r in driver.find_elements(By.CSS_SELECTOR, "#variables .variable")]
                     == ["variable-249"], what="the temperature gauge's control")
            # And written over in place.
            with open(ARGS["airspeed"], "rb") as src, open(module, "r+b") as dst:
                dst.truncate(0)
                dst.write(src.read())
            wait_for(lambda: title.text == "Military Airspeed Gauge", timeout=30, what="the airspeed gauge again")
            page.set_field(61, "300")
            wait_for(lambda: page.cell(3, "value") == "300", what="the reloaded gauge to be driven")
        finally:
            if driver:
                close_browser(driver)
            server.stop()
            shutil.rmtree(folder, ignore_errors=True)


class LookedUpVariable(unittest.TestCase):
    """A lamp's variable is named by no element: its update routine looks it
    up itself, and the page offers a control for it all the same."""

    def test_lamp_variable_gets_a_control(self):
        server = ViewServer(ARGS["bench"], ARGS["gen"])
        driver = None
        try:
            driver = browser()
            page = Page(server, driver)
            wait_for(lambda: [r.get_attribute("id") for r in driver.find_elements(By.CSS_SELECTOR, "#variables .variable")]
                     == ["variable-136"], what="the generator lamp's control")
            self.assertTrue(element(page.state(), 2)["lit"])
            page.set_field(136, "2000")
            wait_for(lambda: not element(page.state(), 2)["lit"], what="the lamp to go dark")
        finally:
            if driver:
                close_browser(driver)
            server.stop()


class SameRenderer(unittest.TestCase):
    """A frame of the view and show's picture with the same settings are the
    same pixels: both come from the one renderer."""

    def test_frame_matches_show(self):
        from PIL import Image
        settings = {61: "480", 116: "200", 64: "10240"}
        folder = tempfile.mkdtemp(prefix="gaugebench-view-")
        server = ViewServer(ARGS["bench"], ARGS["airspeed"])
        try:
            for variable, value in settings.items():
                server.post("/set", id=variable, value=value)
            status, body = server.get("/frame", scale=2)
            self.assertEqual(status, 200)
            out = os.path.join(folder, "show.png")
            args = [WINE_RUN, ARGS["bench"], "show", ARGS["airspeed"], "--scale", "2", "--out", out]
            for variable, value in settings.items():
                args += ["--set", "%d=%s" % (variable, value)]
            subprocess.run(args, check=True, capture_output=True, timeout=120)
            picture = Image.open(out).convert("RGBA")
            self.assertEqual(len(body), picture.width * picture.height * 4)
            self.assertEqual(body, picture.tobytes(), "the view's frame differs from show's picture")
        finally:
            server.stop()
            shutil.rmtree(folder, ignore_errors=True)


class Stopping(unittest.TestCase):
    """Ctrl-C or closing the terminal stops the view and leaves no process
    behind, the worker's included. Every process of one view carries a
    marker in its environment (Wine hands it on to the worker)."""

    def test_no_process_is_left_behind(self):
        cases = [("Ctrl-C", signal.SIGINT, 0), ("terminal closed", signal.SIGHUP, None)]
        for what, sig, status in cases:
            with self.subTest(what):
                marker = "GAUGEBENCH_VIEW_TEST=%d-%s" % (os.getpid(), sig)
                env = dict(os.environ)
                env[marker.split("=")[0]] = marker.split("=")[1]
                server = ViewServer(ARGS["bench"], ARGS["airspeed"], env=env)
                try:
                    self.assertEqual(server.get("/state")[0], 200)
                    # The view and its worker (and the sandbox around it).
                    self.assertGreaterEqual(len(processes_with_environment(marker)), 2)
                    os.killpg(server.process.pid, sig)
                    code = server.process.wait(20)
                    if status is not None:
                        self.assertEqual(code, status, "\n".join(server.output))
                    wait_for(lambda: not processes_with_environment(marker), timeout=10,
                             what="every process of the view to end")
                finally:
                    server.stop()
                    for pid in processes_with_environment(marker):  # what the view left, for the next test
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except OSError:
                            pass


class HostileModule(unittest.TestCase):
    """A module that crashes in its value callback: the page shows the
    failure in show's words, keeps answering, restarts the module on a
    click, and a sound module put in its place runs again."""

    def test_failure_is_shown_and_the_page_answers(self):
        folder = tempfile.mkdtemp(prefix="gaugebench-view-hostile-")
        module = hostile_copy(ARGS["hostile"], folder, NEEDLE_FAULTS)
        server = ViewServer(ARGS["bench"], module)
        driver = None
        try:
            driver = browser()
            driver.get(server.url)
            banner = driver.find_element(By.ID, "failure-text")
            wait_for(lambda: "value callback" in banner.text, timeout=30, what="the failure on the page")
            state = json.loads(server.get("/state")[1])
            self.assertEqual(state["status"], "failed")
            self.assertEqual(banner.text, state["failure"])
            # show's words for the same module.
            show = subprocess.run([WINE_RUN, ARGS["bench"], "show", module], capture_output=True, text=True,
                                  timeout=120)
            self.assertEqual(show.returncode, 3, show.stdout + show.stderr)
            self.assertIn(state["failure"], show.stdout.splitlines())
            self.assertEqual(server.get("/", token=server.token)[0], 200)
            for point in ((1, 1), (50, 50)):
                self.assertEqual(json.loads(server.get("/hit", x=point[0], y=point[1])[1])["ok"], False)
            generation = state["generation"]
            driver.find_element(By.ID, "restart").click()
            wait_for(lambda: json.loads(server.get("/state")[1])["generation"] > generation, what="a restart")
            wait_for(lambda: "value callback" in banner.text, what="the failure again")
            # A sound module put in its place runs.
            shutil.copy(ARGS["airspeed"], module + ".new")
            os.replace(module + ".new", module)
            wait_for(lambda: driver.find_element(By.ID, "title").text == "Military Airspeed Gauge", timeout=30,
                     what="the sound module")
            self.assertFalse(driver.find_element(By.ID, "failure").is_displayed())
        finally:
            if driver:
                close_browser(driver)
            server.stop()
            shutil.rmtree(folder, ignore_errors=True)


def main():
    argv = [sys.argv[0]]
    args = iter(sys.argv[1:])
    for a in args:
        if a in ("--bench", "--airspeed", "--tit", "--gen", "--hostile"):
            ARGS[a[2:]] = next(args)
        else:
            argv.append(a)
    for needed in ("bench", "airspeed", "tit", "gen", "hostile"):
        if needed not in ARGS:
            sys.exit("test_view.py: --%s is needed" % needed)
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
