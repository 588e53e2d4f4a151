"""End to end: the real program signs in through the desktop's browser against the demo service.

1. The loopback road: the program starts on the sign-in screen, "Continue with Google" hands the
   sign-in URL to the desktop's default browser (a test browser registered in private XDG
   folders, following the redirects with curl), the service redirects to the program's loopback
   receiver, the page exchanges the code, and the catalogue loads.
2. A restart stays signed in: no browser, no new code exchange.
3. The deep-link road: without the receiver's port the service answers with a vlq: link, which
   the desktop hands to a second launch; the running program completes the sign-in.
"""
import hashlib
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import BINARY_DIR, DEADLINE_S, EXE, DemoPortLock, SOURCE_DIR, Process, Session, TestFailure, check  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STARTED = r"^\[VLQLibrary v1\.0\.11\] Started"
PAGE_INIT = r"\[VLQLibrary\] page v\S+ init$"


def build_api_base():
    """The API base compiled into this build."""
    with open(os.path.join(BINARY_DIR, "generated", "build_config.h"), encoding="utf-8") as f:
        m = re.search(r'kApiBase = "([^"]+)"', f.read())
    if not m:
        raise TestFailure("API base not found in build_config.h")
    return m.group(1)


class DemoService:
    """The demo service on the build's API port, with private data and state folders."""

    def __init__(self, port):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="vlq-signin-demo-")

    @staticmethod
    def catalogue_dir():
        """A catalogue generated once per version of the generator and shared by later runs (the
        generator finishes into place atomically, so concurrent runs are safe)."""
        src = os.path.join(SOURCE_DIR, "demo-service", "src")
        digest = hashlib.sha256()
        for name in ("plan.js", "generate.js"):
            with open(os.path.join(src, name), "rb") as f:
                digest.update(f.read())
        return os.path.join(tempfile.gettempdir(), f"vlq-signin-e2e-catalog-{digest.hexdigest()[:12]}")

    def __enter__(self):
        env = dict(os.environ, VLQ_DEMO_PORT=str(self.port), VLQ_DEMO_STREAM_PORT="0",
                   VLQ_DEMO_DATA_DIR=self.catalogue_dir(), VLQ_DEMO_STATE_DIR=os.path.join(self.dir, "state"))
        self.proc = Process(["node", os.path.join(SOURCE_DIR, "demo-service", "src", "main.js")], env, "demo")
        deadline = time.monotonic() + 180  # a first run generates the catalogue
        while True:
            try:
                self.proc.wait_line(r"^\[demo\] ready:", timeout=2)
                return self
            except TestFailure:
                if self.proc.proc.poll() is not None:
                    raise TestFailure("the demo service ended: " + " | ".join(t for _, t in self.proc.lines[-5:]))
                if time.monotonic() > deadline:
                    raise

    def __exit__(self, *exc):
        self.proc.stop()
        subprocess.run(["rm", "-rf", self.dir], check=False)
        return False

    def reset_log(self):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/__control/reset", data=b"{}",
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=10):
            pass

    def requests(self, path, method="POST"):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/__control/log", timeout=10) as r:
            log = json.load(r)["requests"]
        return [e for e in log if e["path"] == path and e["method"] == method]


def register_browser(session):
    """Makes test_browser.py the desktop's default http and https handler in the session's XDG
    folders."""
    apps = os.path.join(session.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vlq-test-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                f"Exec=python3 {os.path.join(HERE, 'test_browser.py')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vlq-test-browser.desktop\n"
                "x-scheme-handler/https=vlq-test-browser.desktop\n")
    log = os.path.join(session.dir, "browser.log")
    open(log, "w").close()
    return log


def browser_lines(log):
    with open(log, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f]


def run_until_catalogue(session, log, mode, expect_sign_in):
    """Starts the program; waits until it is signed in and shows the catalogue."""
    app = session.launch(inject_script=os.path.join(HERE, "probe.js"),
                         env={"VLQ_E2E_BROWSER_LOG": log, "VLQ_E2E_BROWSER_MODE": mode, "VLQ_E2E_EXE": EXE})
    app.wait_line(STARTED)
    if expect_sign_in:
        app.wait_line(r"\[VLQ-E2E\] login screen shown")
    m = app.wait_line(r"\[VLQ-E2E\] (signed in as .*|login error: .*)")
    check(m.group(1).startswith("signed in as "), f"sign-in failed: {m.group(1)}")
    app.wait_line(r"\[VLQ-E2E\] catalogue shows \d+ cards")
    return app


def session_on_disk(session):
    """True once the web view has committed the page's stored session to its local-storage
    database (read from a copy, so the live database is never touched)."""
    root = os.path.join(session.env["XDG_DATA_HOME"], "com.velquist.library", "webview")
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".sqlite3", ".localstorage")):
                continue
            with tempfile.TemporaryDirectory() as tmp:
                copy = os.path.join(tmp, name)
                for suffix in ("", "-wal", "-shm"):
                    src = os.path.join(folder, name + suffix)
                    if os.path.exists(src):
                        shutil.copyfile(src, copy + suffix)
                try:
                    with sqlite3.connect(copy) as db:
                        tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")]
                        for table in tables:
                            cols = [r[1] for r in db.execute(f"PRAGMA table_info({table})")]
                            if "key" in cols and db.execute(
                                    f"SELECT 1 FROM {table} WHERE key = ?", ("vlq_auth_token",)).fetchone():
                                return True
                except sqlite3.Error:
                    continue
    return False


def stop(session, app):
    app.stop()
    # The web view's helper processes end after the program; a restart begins once they are gone.
    session.poll(lambda: not _group_alive(app.proc.pid), "the web view's helper processes to end")
    # The signal reaches the whole process group, the web view's processes too: the quitting
    # program does not load its page anew (that page would sign in again while the program ends,
    # and hand the deep link's spent code back to the service).
    app.wait_exit()
    check(len(app.matching(PAGE_INIT)) == 1,
          "the page started again while the program quit: " +
          " | ".join(app.matching(r"\[VLQShell\]|\[VLQ-E2E\]|" + PAGE_INIT)))


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


def scenario_loopback_and_restart(demo):
    demo.reset_log()
    with Session() as session:
        log = register_browser(session)
        app = run_until_catalogue(session, log, "loopback", expect_sign_in=True)
        check(app.matching(r"^\[VLQAuth\] loopback receiver listening on http://127\.0\.0\.1:\d+/callback$"),
              "the receiver did not log its address")
        lines = browser_lines(log)
        check(any(re.match(rf"open http://127\.0\.0\.1:{demo.port}/api/submit/auth/app/rararod/google\?code_challenge=[\w-]{{43}}&port=\d+&state=[\w-]{{22}}$", l)
                  for l in lines), f"the browser did not get the sign-in URL: {lines}")
        check(any(re.match(r"status 302 http://127\.0\.0\.1:\d+/callback\?code=<code>&state=<state>$", l) for l in lines),
              f"the service did not send the browser to the receiver: {lines}")
        check("done 200" in lines, f"the receiver did not answer the browser: {lines}")
        exchanges = demo.requests("/api/submit/auth/rararod/token")
        check(len(exchanges) == 1, f"expected exactly one code exchange: {exchanges}; browser: {browser_lines(log)}")
        check(demo.requests("/api/submit/library/catalog", "GET"), "the catalogue was not requested")

        # A restart stays signed in: no browser, no new exchange.
        session.poll(lambda: session_on_disk(session), "the session to reach the web view's storage")
        stop(session, app)
        opened_before = len([l for l in browser_lines(log) if l.startswith("open ")])
        stop(session, run_until_catalogue(session, log, "loopback", expect_sign_in=False))
        opened_after = len([l for l in browser_lines(log) if l.startswith("open ")])
        check(opened_after == opened_before, "the restarted program asked for a new sign-in")
        check(len(demo.requests("/api/submit/auth/rararod/token")) == 1, "the restart exchanged a new code")


def scenario_deep_link(demo):
    demo.reset_log()
    with Session() as session:
        log = register_browser(session)
        stop(session, run_until_catalogue(session, log, "deeplink", expect_sign_in=True))
        lines = browser_lines(log)
        check(any(re.match(r"status 302 vlq://auth\?code=<code>&state=<state>$", l) for l in lines),
              f"the service did not answer with the vlq: link: {lines}")
        check("handed link to the program: exit 0" in lines, f"the second launch did not hand over: {lines}")
    exchanges = demo.requests("/api/submit/auth/rararod/token")
    check(exchanges and all(e["status"] == 200 for e in exchanges),
          f"the code from the deep link was not exchanged: {exchanges}; browser: {lines}")


def main():
    api = build_api_base()
    m = re.match(r"^http://127\.0\.0\.1:(\d+)/api/submit$", api)
    if not m:
        print(f"[signin_e2e] the build's API base {api} is not the demo service on loopback; skipped")
        return 0
    port = int(m.group(1))
    # The machine-wide lock on the demo service's port; a port that stays taken belongs to
    # another program (a demo service started by hand), and the test is skipped.
    with DemoPortLock(port), DemoService(port) as demo:
        scenario_loopback_and_restart(demo)
        scenario_deep_link(demo)
    print("[signin_e2e] passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except TestFailure as e:
        print(f"[signin_e2e] FAILED: {e}", file=sys.stderr)
        sys.exit(1)
