"""The Now Playing card with the real program and the demo service: a track with its own picture
shows it (has-art); the record turns while music plays and stands still while paused (two
screenshots of the record's centre 300 ms apart); general feedback and a report on the playing
track sent through the page reach the service. Prints whether the web view offered WebGL."""
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, TestFailure, check, DemoPortLock, DEMO_PORT,  # noqa: E402
                     start_demo, install_test_browser, free_port)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40


def settings_path(session):
    return os.path.join(session.env["XDG_CONFIG_HOME"], "com.velquist.library", "settings.json")


def control(port, token, action):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/control/{action}", method="POST",
                                 headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req, timeout=10) as res:
        body = json.loads(res.read())
    check(res.status == 200 and body.get("ok") is True, f"{action}: {body}")
    return body


def demo_state():
    with urllib.request.urlopen(f"http://127.0.0.1:{DEMO_PORT}/__control/state", timeout=10) as res:
        return json.loads(res.read())


def record_pixels(session, window, box):
    """The raw RGB bytes of `box` (x, y, w, h) in a screenshot of the window."""
    x, y, w, h = box
    shot = subprocess.run(["import", "-window", window, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          env=session.env, capture_output=True, timeout=30)
    check(shot.returncode == 0 and len(shot.stdout) == w * h * 3, f"screenshot of the record: {shot.stderr[-200:]!r}")
    return shot.stdout


def differing(a, b):
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS, images=True)
        install_test_browser(s)
        port = free_port()
        os.makedirs(os.path.dirname(settings_path(s)), mode=0o700, exist_ok=True)
        with open(settings_path(s), "w") as f:
            json.dump({"server_enabled": True, "port": port, "control": {"enabled": True, "token": ""}}, f)

        app = s.launch(inject_script=os.path.join(HERE, "probe.js"), env={"SDL_AUDIODRIVER": "disk",
                       "SDL_DISKAUDIOFILE": os.path.join(s.dir, "capture.raw")})
        drawn = app.wait_line(r"\[VLQTEST\] (catalogue drawn|failed: .*)", timeout=180).group(1)
        check(drawn == "catalogue drawn", drawn + "\n" + "\n".join(t for _, t in app.lines[-40:]))

        sent_fb = app.wait_line(r"\[VLQTEST\] (feedback sent|failed: .*)", timeout=60).group(1)
        check(sent_fb == "feedback sent", sent_fb)
        fb = s.poll(lambda: [x for x in demo_state()["feedback"] if x["category"] == "idea"], "the feedback at the service")
        check(fb[0]["type"] == "feedback" and fb[0]["file"] is None and
              fb[0]["message"] == "[I have an idea] A sleep timer would be lovely", f"feedback: {fb}")
        check(isinstance(fb[0]["context"], dict) and fb[0]["context"].get("appVersion"), f"context: {fb[0]['context']}")

        art = app.wait_line(r"\[VLQTEST\] (art shown \S+|failed: .*)", timeout=120).group(1)
        check(art.startswith("art shown"), art + "\n" + "\n".join(t for _, t in app.lines if "WebGL" in t or "VLQTEST" in t))
        sent = app.wait_line(r"\[VLQTEST\] (report sent (.*)|failed: .*)", timeout=60)
        check(sent.group(1).startswith("report sent"), sent.group(1))
        file = json.loads(sent.group(2))
        reports = s.poll(lambda: [x for x in demo_state()["feedback"] if x["category"] == "track"], "the report at the service")
        check(reports[0]["type"] == "bug" and reports[0]["file"] == file and reports[0]["message"].startswith("[Track] ")
              and reports[0]["message"].endswith(": a click at the start"), f"report: {reports}")

        m = app.wait_line(r"\[VLQTEST\] (record (\d+) (\d+) (\d+) (\w+) (\w+)|failed: .*)", timeout=60)
        check(m.group(1).startswith("record"), m.group(1))
        cx, cy, radius, mode, picture = int(m.group(2)), int(m.group(3)), int(m.group(4)), m.group(5), m.group(6)
        check(radius > 40, f"record radius {radius}")
        webgl_line = [t for _, t in app.lines if "[VLQ] WebGL unavailable" in t]
        check((mode == "2d") == bool(webgl_line), f"the log and the page agree on WebGL ({mode}, {webgl_line})")
        # Only the record: a square well inside the disc (the bars and the bass ring lie outside).
        half = int(radius * 0.6)
        box = (cx - half, cy - half, 2 * half, 2 * half)
        window = s.find_window("^Velquist Vuzaroz$")[0]

        # The record turns while music plays: a later picture differs from the first. Under load
        # the web view may draw no new frame for a while, so the test looks again until it has.
        first = record_pixels(s, window, box)
        seen = [0]

        def turned():
            time.sleep(0.3)
            seen[0] = differing(first, record_pixels(s, window, box))
            return seen[0] > (2 * half) ** 2 // 50
        try:
            s.poll(turned, "the record to turn", timeout=20, interval=0)
        except TestFailure:
            check(False, f"the record turns while music plays ({seen[0]} pixels changed)")
        moved = seen[0]

        token = json.load(open(settings_path(s)))["control"]["token"]
        control(port, token, "pause")

        def still():
            a = record_pixels(s, window, box)
            time.sleep(0.3)
            return differing(a, record_pixels(s, window, box)) == 0
        s.poll(still, "the record to stand still while paused", timeout=20, interval=0.1)
        print(f"card: ok (visualiser {'with WebGL' if mode == 'webgl' else 'without WebGL: record and bass ring only'}; "
              f"record {picture}; {moved} pixels moved while playing)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
