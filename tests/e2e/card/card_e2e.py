"""The Now Playing card with the real program and the demo service: a track with its own picture
shows it (has-art); the record turns while music plays and stands still while paused (two
screenshots of the record's centre 300 ms apart); general feedback and a report on the playing
track sent through the page reach the service. Prints whether the web view offered WebGL."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, TestFailure, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     Remote, enable_control, read_settings, demo_state, probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40


def differing(a, b):
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS, images=True)
        install_test_browser(s)
        port = enable_control(s)

        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")), env={"SDL_AUDIODRIVER": "disk",
                       "SDL_DISKAUDIOFILE": os.path.join(s.dir, "capture.raw")})
        probe_line(app, r"catalogue drawn: \d+ cards", timeout=180)

        probe_line(app, "feedback sent", timeout=60)
        fb = s.poll(lambda: [x for x in demo_state()["feedback"] if x["category"] == "idea"], "the feedback at the service")
        check(fb[0]["type"] == "feedback" and fb[0]["file"] is None and
              fb[0]["message"] == "[I have an idea] A sleep timer would be lovely", f"feedback: {fb}")
        check(isinstance(fb[0]["context"], dict) and fb[0]["context"].get("appVersion"), f"context: {fb[0]['context']}")

        art = app.wait_line(r"\[VLQTEST\] (art shown \S+|failed: .*)", timeout=120).group(1)
        check(art.startswith("art shown"), art + "\n" + "\n".join(t for _, t in app.lines if "WebGL" in t or "VLQTEST" in t))
        file = json.loads(probe_line(app, "report sent (.*)", timeout=60).group(1))
        reports = s.poll(lambda: [x for x in demo_state()["feedback"] if x["category"] == "track"], "the report at the service")
        check(reports[0]["type"] == "bug" and reports[0]["file"] == file and reports[0]["message"].startswith("[Track] ")
              and reports[0]["message"].endswith(": a click at the start"), f"report: {reports}")

        m = probe_line(app, r"record (\d+) (\d+) (\d+) (\w+) (\w+)", timeout=60)
        cx, cy, radius, mode, picture = int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4), m.group(5)
        check(radius > 40, f"record radius {radius}")
        webgl_line = [t for _, t in app.lines if "[VLQ] WebGL unavailable" in t]
        check((mode == "2d") == bool(webgl_line), f"the log and the page agree on WebGL ({mode}, {webgl_line})")
        # Only the record: a square well inside the disc (the bars and the bass ring lie outside).
        half = int(radius * 0.6)
        box = (cx - half, cy - half, 2 * half, 2 * half)
        window = s.main_window()

        # The record turns while music plays: a later picture differs from the first. Under load
        # the web view may draw no new frame for a while, so the test looks again until it has.
        first = s.window_rgb(window, box)
        seen = [0]

        def turned():
            time.sleep(0.3)
            seen[0] = differing(first, s.window_rgb(window, box))
            return seen[0] > (2 * half) ** 2 // 50
        try:
            s.poll(turned, "the record to turn", timeout=20, interval=0)
        except TestFailure:
            check(False, f"the record turns while music plays ({seen[0]} pixels changed)")
        moved = seen[0]

        Remote(port, read_settings(s)["control"]["token"]).control("pause")

        def still():
            a = s.window_rgb(window, box)
            time.sleep(0.3)
            return differing(a, s.window_rgb(window, box)) == 0
        s.poll(still, "the record to stand still while paused", timeout=20, interval=0.1)
        print(f"card: ok (visualiser {'with WebGL' if mode == 'webgl' else 'without WebGL: record and bass ring only'}; "
              f"record {picture}; {moved} pixels moved while playing)")


if __name__ == "__main__":
    run(main)
