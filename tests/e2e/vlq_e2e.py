"""End-to-end fixture: the real vlq-library binary on a private X server (Xvfb), optionally with a
window manager (openbox), on a private D-Bus session bus, with private XDG folders.

    with Session(window_manager=True) as s:
        app = s.launch(inject_script="probe.js")
        app.wait_line(r"^\\[VLQLibrary v1\\.0\\.11\\] Started")
        code = s.run(["vlq://auth?code=1"]).returncode

Every wait has a deadline; nothing sleeps for a fixed time. Usable by any end-to-end test.
"""
import json
import os
import queue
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

EXE = os.environ.get("VLQ_EXE") or os.path.join(os.environ.get("VLQ_BINARY_DIR", "build"), "vlq-library")
SOURCE_DIR = os.environ.get("VLQ_SOURCE_DIR", os.getcwd())
BINARY_DIR = os.environ.get("VLQ_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
DEADLINE_S = float(os.environ.get("VLQ_E2E_DEADLINE_S", "45"))


class TestFailure(AssertionError):
    pass


def _read_display(fd, deadline):
    data = b""
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise TestFailure("Xvfb did not report its display")
        chunk = os.read(fd, 64)
        if not chunk:
            raise TestFailure("Xvfb ended before reporting its display")
        data += chunk
    return ":" + data.decode().strip()


class Process:
    """A started program whose stdout and stderr lines are collected as they come."""

    def __init__(self, argv, env, name):
        self.name = name
        self.lines = []  # (stream, text), in arrival order
        self._queue = queue.Queue()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, "out"), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, "err"), daemon=True)]
        for t in self._readers:
            t.start()
        self._seen = 0

    def _pump(self, stream, tag):
        for raw in iter(stream.readline, b""):
            self._queue.put((tag, raw.decode("utf-8", "replace").rstrip("\n")))
        self._queue.put((tag, None))

    def _drain(self, timeout):
        try:
            tag, text = self._queue.get(timeout=timeout)
        except queue.Empty:
            return False
        if text is not None:
            self.lines.append((tag, text))
            if os.environ.get("VLQ_E2E_VERBOSE"):
                print(f"[{self.name}:{tag}] {text}", flush=True)
        return True

    def wait_line(self, pattern, timeout=DEADLINE_S, stream=None, start=None):
        """Waits for a line matching `pattern` (regex) after index `start` (default: lines not
        yet returned by an earlier wait); returns its match."""
        rx = re.compile(pattern)
        index = self._seen if start is None else start
        deadline = time.monotonic() + timeout
        while True:
            while index < len(self.lines):
                tag, text = self.lines[index]
                index += 1
                if (stream is None or tag == stream) and (m := rx.search(text)):
                    self._seen = index
                    return m
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TestFailure(f"{self.name}: no line matching {pattern!r} within {timeout}s; output:\n" +
                                  "\n".join(f"  [{t}] {x}" for t, x in self.lines[-60:]))
            self._drain(min(remaining, 0.5))

    def matching(self, pattern):
        rx = re.compile(pattern)
        return [text for _, text in self.lines if rx.search(text)]

    def wait_exit(self, timeout=DEADLINE_S):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"{self.name} did not end within {timeout}s")
        for t in self._readers:
            t.join(timeout=5)
        while self._drain(0):
            pass
        return code

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()


class Session:
    # The overlay server is off unless a test asks for it, so parallel tests never meet on its
    # default port.
    DEFAULT_SETTINGS = {"server_enabled": False}

    def __init__(self, window_manager=False, screen="1600x1000x24", display=True, settings=DEFAULT_SETTINGS):
        """settings: the settings.json record to start with (None: no file)."""
        self.settings = settings
        self.window_manager = window_manager
        self.screen = screen
        self.with_display = display
        self._helpers = []
        self.apps = []

    # -- set-up ---------------------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.dir = tempfile.mkdtemp(prefix="vlq-e2e-")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "DISPLAY", "VLQ_TEST_"))}
        for name in ("DATA", "CONFIG", "CACHE", "STATE"):
            path = os.path.join(self.dir, name.lower())
            os.makedirs(path)
            env[f"XDG_{name}_HOME"] = path
        if self.settings is not None:
            folder = os.path.join(env["XDG_CONFIG_HOME"], "com.velquist.library")
            os.makedirs(folder, mode=0o700)
            with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
                json.dump(self.settings, f)
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update(XDG_RUNTIME_DIR=runtime, HOME=os.path.join(self.dir, "home"), NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", SDL_AUDIODRIVER="dummy", GTK_A11Y="none", LC_ALL="C.UTF-8")
        os.makedirs(env["HOME"])
        deadline = time.monotonic() + DEADLINE_S

        # D-Bus session bus (its own, so the single instance never meets another test's program).
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                f"--address=unix:dir={runtime}"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        self._helpers.append(bus)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise TestFailure("dbus-daemon did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        if self.with_display:
            read_fd, write_fd = os.pipe()
            w, h, depth = self.screen.split("x")
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x{depth}",
                                     "-nolisten", "tcp", "-noreset"],
                                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            self._helpers.append(xvfb)
            os.close(write_fd)
            env["DISPLAY"] = _read_display(read_fd, deadline)
            os.close(read_fd)
            self.width, self.height = int(w), int(h)
            if self.window_manager:
                wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
                self._helpers.append(wm)
                self.env = env
                self.poll(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.tool(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False), "openbox to manage the screen")
        self.env = env

    def __exit__(self, *exc):
        for app in self.apps:
            app.stop()
        for helper in reversed(self._helpers):
            if helper.poll() is None:
                try:
                    os.killpg(helper.pid, signal.SIGTERM)
                    helper.wait(timeout=10)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    helper.kill()
                    helper.wait()
        if getattr(self, "dir", None):
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    # -- programs -------------------------------------------------------------------------------
    def launch(self, args=(), inject_script=None, env=None, name="vlq-library"):
        """Starts the program (a first launch, normally) and returns its Process."""
        run_env = dict(self.env)
        if inject_script:
            run_env["VLQ_TEST_INJECT_SCRIPT"] = inject_script
        run_env.update(env or {})
        app = Process([EXE, *args], run_env, name)
        self.apps.append(app)
        return app

    def run(self, args=(), env=None, timeout=DEADLINE_S, name="second launch"):
        """Runs the program to its end (a second launch) and returns (exit code, Process)."""
        app = self.launch(args, env=env, name=name)
        return app.wait_exit(timeout), app

    def tool(self, argv, check=True):
        out = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=DEADLINE_S)
        if check and out.returncode != 0:
            raise TestFailure(f"{argv[0]} failed ({out.returncode}): {out.stderr.strip()}")
        return out.stdout

    def poll(self, predicate, what, timeout=DEADLINE_S, interval=0.1):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise TestFailure(f"timed out waiting for {what}")
            time.sleep(interval)

    def find_window(self, name_regex):
        """The ids of the visible windows whose name matches, polled until there is one. (A
        search can fail while windows come and go, so a failed search is retried.)"""
        def search():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex], env=self.env,
                                 capture_output=True, text=True, timeout=DEADLINE_S)
            return out.stdout.split() if out.returncode == 0 else None
        return self.poll(search, f"a window named {name_regex}")

    def screenshot(self, name):
        out_dir = os.path.join(BINARY_DIR, "artifacts")
        os.makedirs(out_dir, exist_ok=True)
        path = os.path.join(out_dir, name)
        self.tool(["import", "-window", "root", path])
        return path

    def main_window(self):
        """The program's window, polled until it is shown."""
        return self.find_window("^Velquist Vuzaroz$")[0]

    def window_screenshot(self, name, out_dir=os.path.join(BINARY_DIR, "artifacts")):
        """A picture of the program's window kept as `out_dir`/`name`; checks it has content."""
        os.makedirs(out_dir, exist_ok=True)
        path = os.path.join(out_dir, name)
        self.tool(["import", "-window", self.main_window(), path])
        check(os.path.getsize(path) > 10000, "the window screenshot has content")
        return path

    def window_rgb(self, window, box):
        """The raw RGB bytes of `box` (x, y, w, h) in a screenshot of `window`."""
        x, y, w, h = box
        shot = subprocess.run(["import", "-window", window, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                              env=self.env, capture_output=True, timeout=30)
        check(shot.returncode == 0 and len(shot.stdout) == w * h * 3, f"screenshot of {box}: {shot.stderr[-200:]!r}")
        return shot.stdout


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def run(main):
    """Runs a test's `main`: a TestFailure ends it with its message and exit code 1."""
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)


# -- shared pieces of the tests that sign in against the demo service ---------------------------

LIB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib")
DEMO_PORT = 8787  # the build's service addresses point here


class DemoPortLock:
    """Holds the machine-wide lock on the demo service's fixed port (CTest also serialises these
    tests by RESOURCE_LOCK). Tests that use the port hold this lock, so a test waits, however long,
    for the turn of another test; a port still taken once the lock is held (after `deadline_s` for
    a service that is still shutting down) belongs to another program, and the test fails with
    that reason: a test that did not run must not count as passed."""

    def __init__(self, port=DEMO_PORT, deadline_s=20):
        self.port = port
        self.deadline_s = deadline_s

    def __enter__(self):
        import fcntl
        import socket
        self._file = open(f"/tmp/vlq-demo-port-{self.port}.lock", "w")
        fcntl.flock(self._file, fcntl.LOCK_EX)
        deadline = time.monotonic() + self.deadline_s
        while True:
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    s.bind(("127.0.0.1", self.port))
                    return self
                except OSError:
                    pass
            if time.monotonic() > deadline:
                self._file.close()
                print(f"FAIL: 127.0.0.1:{self.port} is taken by another program (a demo service started by hand?); "
                      "the test cannot run", file=sys.stderr)
                raise SystemExit(1)
            time.sleep(0.2)

    def __exit__(self, *exc):
        self._file.close()
        return False


def start_demo(session, track_seconds, port=DEMO_PORT, stream_port=0, images=False):
    """Starts the demo service for `session` with its own data folder and tracks of
    `track_seconds`, its live stream on `stream_port` (0: a free port), with the catalogue's
    pictures only when `images`; returns its Process once it serves."""
    data_dir = os.path.join(session.dir, "demo")
    # The demo service signs its update packages with the build's own update key.
    demo = Process(["node", os.path.join(LIB_DIR, "demo.js"), data_dir, str(port), str(track_seconds), str(stream_port)] + (["images"] if images else []),
                   dict(session.env, VLQ_SOURCE_DIR=SOURCE_DIR,
                        VLQ_DEMO_UPDATE_KEY=os.path.join(BINARY_DIR, "updater-key", "minisign.key")), "demo")
    session.apps.append(demo)
    # Making the catalogue's tracks (and pictures, when asked) takes minutes on a busy machine.
    demo.wait_line(r"^\[demo\] ready", timeout=600)
    return demo


def install_test_browser(session):
    """Makes the test browser (lib/test-browser.sh, which follows the sign-in redirect to the
    program's loopback receiver) the desktop's default http and https handler of `session`."""
    apps = os.path.join(session.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vlq-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                f"Exec={os.path.join(LIB_DIR, 'test-browser.sh')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vlq-test-browser.desktop\n"
                "x-scheme-handler/https=vlq-test-browser.desktop\n")


def read_capture(path, start=0):
    """Float32 samples of the SDL disk capture from byte `start` on, and the byte offset reached."""
    import array
    with open(path, "rb") as f:
        f.seek(start)
        raw = f.read()
    usable = len(raw) - len(raw) % 4
    data = array.array("f")
    data.frombytes(raw[:usable])
    return data, start + usable


def peak(samples):
    return max((abs(x) for x in samples if x == x), default=0.0)


SAMPLES_PER_S = 44100 * 2  # the disk capture: 44.1 kHz stereo
MUSIC_PEAK = 0.02
SILENCE_PEAK = 1e-4


class Capture:
    """Follows the SDL disk capture: each check looks only at audio written after its start."""

    def __init__(self, session, path):
        self.session = session
        self.path = path
        self.offset = 0

    def skip_to_end(self):
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def expect_music(self, what, seconds=0.5, timeout=15):
        """Waits until a stretch of `seconds` of new audio holds music."""
        window = []

        def heard():
            nonlocal window
            samples, self.offset = read_capture(self.path, self.offset)
            window = (window + list(samples))[-int(SAMPLES_PER_S * seconds):]
            return len(window) >= SAMPLES_PER_S * seconds and peak(window) > MUSIC_PEAK
        self.session.poll(heard, f"music in the capture {what}", timeout=timeout, interval=0.1)

    def expect_silence(self, what, settle_timeout=5, hold_s=1.5):
        """Waits until the new audio falls silent (or stops growing), then checks that it stays
        silent for `hold_s` seconds."""
        def settled():
            samples, self.offset = read_capture(self.path, self.offset)
            tail = samples[-int(SAMPLES_PER_S * 0.1):]
            return len(tail) > 0 and peak(tail) < SILENCE_PEAK
        grew_at = [time.monotonic()]
        size = [os.path.getsize(self.path)]

        def stopped_growing():
            now = os.path.getsize(self.path)
            if now != size[0]:
                size[0] = now
                grew_at[0] = time.monotonic()
            return time.monotonic() - grew_at[0] > 0.5
        self.session.poll(lambda: settled() or stopped_growing(), f"silence in the capture {what}",
                          timeout=settle_timeout, interval=0.05)
        self.skip_to_end()
        end = time.monotonic() + hold_s
        loudest = 0.0
        while time.monotonic() < end:
            samples, self.offset = read_capture(self.path, self.offset)
            loudest = max(loudest, peak(samples))
            time.sleep(0.1)
        check(loudest < SILENCE_PEAK, f"the capture stays silent {what} (peak {loudest:.5f})")


def demo_control(path, body=None, method=None, timeout=30):
    """Calls the demo service's /__control/`path`: GET without a body, POST with `body` as JSON (or
    `method`); answers the JSON reply (None for an empty one)."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{DEMO_PORT}/__control/{path}", data=data,
                                 method=method or ("GET" if data is None else "POST"),
                                 headers={"Content-Type": "application/json"} if data is not None else {})
    with urllib.request.urlopen(req, timeout=timeout) as res:
        return json.loads(res.read() or b"null")


def demo_state():
    """What the demo service holds (its /__control/state)."""
    return demo_control("state")


def probe_script(session, *names, name="probe.js", **defines):
    """The one script the program injects (VLQ_TEST_INJECT_SCRIPT names one file): a `var` line for
    each of `defines` (PROBE_MODE="first" gives `var PROBE_MODE = "first";`), the shared probe
    lib/probe.js, then the test's own probe files `names`; written as `name` into the session's
    folder, whose path it answers."""
    parts = [f"var {key} = {json.dumps(value)};" for key, value in defines.items()]
    for file in (os.path.join(LIB_DIR, "probe.js"), *names):
        with open(file, encoding="utf-8") as f:
            parts.append(f.read())
    path = os.path.join(session.dir, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))
    return path


def probe_line(app, pattern, timeout=90):
    """The probe's next report matching `pattern`; a "failed:" report ends the test at once."""
    m = app.wait_line(rf"\[VLQTEST\] (?:failed: .*|{pattern})$", timeout=timeout)
    if "[VLQTEST] failed:" in m.group(0):
        raise TestFailure(m.group(0) + "\nprogram output:\n" + "\n".join(t for _, t in app.lines[-40:]))
    return m


def check_probe(app):
    """Checks that the probe reported no failure and gave up on no wait."""
    failed = app.matching(r"\[VLQTEST\] (failed|gave up)")
    check(not failed, f"the probe: {failed}")


# -- the program's settings and its control API ---------------------------------------------------

def settings_path(session):
    return os.path.join(session.env["XDG_CONFIG_HOME"], "com.velquist.library", "settings.json")


def read_settings(session):
    """settings.json as the program left it; None between its write and its rename, or before."""
    try:
        with open(settings_path(session)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_settings(session, record):
    os.makedirs(os.path.dirname(settings_path(session)), mode=0o700, exist_ok=True)
    with open(settings_path(session), "w") as f:
        json.dump(record, f)


def enable_control(session):
    """Settings with the overlay server and the control API on a free port and no token yet (the
    program makes it); answers the port."""
    port = free_port()
    write_settings(session, {"server_enabled": True, "port": port, "control": {"enabled": True, "token": ""}})
    return port


def control_token(session):
    """The control token the program wrote into settings.json, polled until it is there."""
    return session.poll(lambda: ((read_settings(session) or {}).get("control") or {}).get("token"),
                        "the control token in settings.json")


class Remote:
    """The program's overlay server and control API on `port`, called with `token`."""

    def __init__(self, port, token):
        self.base = f"http://127.0.0.1:{port}"
        self.token = token

    def _call(self, path, method="GET"):
        req = urllib.request.Request(self.base + path, method=method, headers={"Authorization": f"Bearer {self.token}"})
        with urllib.request.urlopen(req, timeout=10) as res:
            return res.status, json.loads(res.read())

    def state(self):
        return self._call("/api/state")[1]

    def control(self, action, **query):
        """A control action; checks that it was taken."""
        qs = ("?" + urllib.parse.urlencode(query)) if query else ""
        status, body = self._call(f"/api/control/{action}{qs}", method="POST")
        check(status == 200 and body.get("ok") is True, f"{action}: {status} {body}")
        return body

    def status(self, path):
        """The HTTP status a GET of `path` answers."""
        req = urllib.request.Request(self.base + path, headers={"Authorization": f"Bearer {self.token}"})
        try:
            with urllib.request.urlopen(req, timeout=10) as res:
                return res.status
        except urllib.error.HTTPError as e:
            return e.code


def free_port():
    """A TCP port on 127.0.0.1 that is free now."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def close_by_button(session, app):
    """Closes the program the way a listener does: a click on the title bar's close button."""
    window = session.main_window()
    geometry = session.tool(["xdotool", "getwindowgeometry", "--shell", window])
    width = int(re.search(r"^WIDTH=(\d+)$", geometry, re.M).group(1))
    # The close button is the last of the title bar's 30 by 24 px buttons, 10 px from the edge.
    session.tool(["xdotool", "mousemove", "--window", window, str(width - 10 - 15), "20", "click", "1"])
    code = app.wait_exit()
    check(code == 0, f"closing the window ended the program with {code}")
