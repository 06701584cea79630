"""Shared pieces of the view's tests and benchmarks: gaugebench view run
under Wine as a user runs it, and Debian's chromium driven headless by
selenium through Debian's chromedriver."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from module_copies import ROOT, WINE_RUN  # noqa: E402,F401  (ROOT for the scripts that use this one)
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class ViewServer:
    """gaugebench view MODULE, started in its own process group; `url` is
    the address from the first line of its standard output."""

    def __init__(self, bench, module, *extra, wine_run=WINE_RUN, cwd=None, env=None):
        self.output = []
        command = [wine_run, bench] if wine_run else [bench]
        self.process = subprocess.Popen(
            [*command, "view", module, *extra], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, start_new_session=True, cwd=cwd, env=env)
        self.url = None
        first = []
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                self.output.append(line.rstrip("\n"))
                if not first:
                    first.append(line.strip())
                    ready.set()
            ready.set()

        def read_errors():
            for line in self.process.stderr:
                self.output.append(line.rstrip("\n"))

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        self.error_reader = threading.Thread(target=read_errors, daemon=True)
        self.error_reader.start()
        ready.wait(90)
        if not first or not first[0].startswith("http://"):
            self.stop()
            raise RuntimeError("gaugebench view did not print its address:\n" + "\n".join(self.output))
        self.url = first[0]
        parts = urllib.parse.urlsplit(self.url)
        self.port = parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.base = "http://127.0.0.1:%d" % self.port

    def endpoint(self, path, **query):
        query["token"] = self.token
        return self.base + path + "?" + urllib.parse.urlencode(query)

    def get(self, path, **query):
        with urllib.request.urlopen(self.endpoint(path, **query), timeout=30) as r:
            return r.status, r.read()

    def post(self, path, **fields):
        data = urllib.parse.urlencode(fields).encode()
        request = urllib.request.Request(self.endpoint(path), data=data)
        with urllib.request.urlopen(request, timeout=30) as r:
            return r.status, r.read()

    def interrupt(self, timeout=20):
        """Ctrl-C, as the terminal sends it; returns the exit status."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.interrupt(20)
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)
        self.reader.join(5)
        self.error_reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()


def processes_with_environment(entry):
    """Pids of processes whose environment holds `entry` ("NAME=value")."""
    found = []
    needle = entry.encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    import socket
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def browser(width=1400, height=1000):
    """Headless chromium with a fresh profile; --no-sandbox only as root,
    where chromium refuses to start without it. Chromium and its driver are
    started here and each reached at 127.0.0.1, never by the name
    localhost, which a minimal system may not resolve (a fresh Debian 12
    debootstrap has no /etc/hosts): the driver attaches to the browser's
    debugging port instead of starting the browser itself."""
    from selenium import webdriver

    profile = tempfile.mkdtemp(prefix="gaugebench-chromium-")
    debug_port, driver_port = free_port(), free_port()
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % debug_port]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    processes = []
    try:
        processes.append(subprocess.Popen(args + ["about:blank"], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        processes.append(subprocess.Popen([CHROMEDRIVER, "--port=%d" % driver_port], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: listening(debug_port), timeout=30, what="chromium's debugging port %d" % debug_port)
        wait_for(lambda: listening(driver_port), timeout=30, what="chromedriver on port %d" % driver_port)
        options = webdriver.ChromeOptions()
        options.debugger_address = "127.0.0.1:%d" % debug_port
        driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % driver_port, options=options)
    except BaseException:
        end_processes(processes)
        shutil.rmtree(profile, ignore_errors=True)
        raise
    driver.profile_dir = profile
    driver.processes = processes
    return driver


def end_processes(processes):
    for p in processes:
        p.terminate()
    for p in processes:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def close_browser(driver):
    try:
        driver.quit()
    finally:
        end_processes(driver.processes)
        shutil.rmtree(driver.profile_dir, ignore_errors=True)


def wait_for(predicate, timeout=20, interval=0.05, what="condition"):
    end = time.time() + timeout
    last = None
    while time.time() < end:
        try:
            last = predicate()
            if last:
                return last
        except Exception as e:  # the page may be between states
            last = e
        time.sleep(interval)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))
