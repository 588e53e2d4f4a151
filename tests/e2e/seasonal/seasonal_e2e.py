"""The seasonal skin with the real program and the demo service: the winter event of the demo's
seasonal document is turned on through the service's /__control/docs; after sign-in the page
wears it: the greeting in the title bar, the winter scrubber colours (checked in the window's own
pixels while a track plays), the pictures of the slots and falling particles. A screenshot of the
window is kept as build/artifacts/seasonal-winter-window.png."""
import json
import os
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, TestFailure, check, DemoPortLock, DEMO_PORT, BINARY_DIR,  # noqa: E402
                     start_demo, install_test_browser)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 30
DOC_PATH = "/seasonal/seasonal.json"


def demo(path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{DEMO_PORT}{path}", data=data, method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as res:
        return json.loads(res.read())


def window_pixels(session, window, box):
    """The RGB triples of `box` (x, y, w, h) in a screenshot of the window."""
    x, y, w, h = box
    shot = subprocess.run(["import", "-window", window, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          env=session.env, capture_output=True, timeout=30)
    check(shot.returncode == 0 and len(shot.stdout) == w * h * 3, f"screenshot of {box}: {shot.stderr[-200:]!r}")
    raw = shot.stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS, images=True)
        install_test_browser(s)

        # The published document runs no event; the control endpoint turns its winter event on.
        doc = demo(DOC_PATH)
        winter = next(e for e in doc["events"] if e["slug"] == "winter")
        check(winter["mode"] == "off", f"the demo's winter event is off by default: {winter['mode']}")
        winter["mode"] = "on"
        demo("/__control/docs", {"path": DOC_PATH, "json": doc})
        check(demo(DOC_PATH)["events"][1]["mode"] == "on", "the control endpoint serves the changed document")

        app = s.launch(inject_script=os.path.join(HERE, "probe.js"), env={"SDL_AUDIODRIVER": "dummy"})
        drawn = app.wait_line(r"\[VLQTEST\] (catalogue drawn|failed: .*)", timeout=180).group(1)
        check(drawn == "catalogue drawn", drawn + "\n" + "\n".join(t for _, t in app.lines[-40:]))
        m = app.wait_line(r"\[VLQTEST\] (season (\{.*\})|failed: .*)", timeout=150)
        check(m.group(1).startswith("season"), m.group(1) + "\n" + "\n".join(t for _, t in app.lines[-40:]))
        seen = json.loads(m.group(2))

        check(seen["greeting"] == "Stay warm out there.", f"greeting: {seen['greeting']!r}")
        gx, gy, gw, gh = seen["greetingBox"]
        check(gw > 0 and gh > 0 and gy + gh <= 40, f"the greeting stands in the 40 px title bar: {seen['greetingBox']}")
        check(seen["fillVar"] == "#9bd7ff" and seen["fillColour"] == "rgb(155, 215, 255)",
              f"scrubber fill: {seen['fillVar']} {seen['fillColour']}")
        check(seen["thumbColour"] == "rgb(255, 255, 255)", f"scrubber thumb: {seen['thumbColour']}")
        check(seen["slots"].split() == list(winter["art"].keys()), f"slots: {seen['slots']}")
        check(seen["layout"] == "ends", f"player bar layout: {seen['layout']}")
        check(seen["playPicture"] is True, "the play button shows its winter picture")
        check(seen["particles"] == 90, f"particles: {seen['particles']}")

        window = s.find_window("^Velquist Vuzaroz$")[0]
        # The fill as the window shows it: mostly the winter ice blue (a particle may cross it).
        x, y, w, h = seen["fillBox"]
        pixels = window_pixels(s, window, (x + 2, y + 1, max(1, w - 4), max(1, h - 2)))
        ice = sum(1 for r, g, b in pixels if abs(r - 0x9b) <= 12 and abs(g - 0xd7) <= 12 and abs(b - 0xff) <= 12)
        check(ice > len(pixels) * 0.6, f"the scrubber's fill shows the winter colour ({ice} of {len(pixels)} pixels)")

        out_dir = os.path.join(BINARY_DIR, "artifacts")
        os.makedirs(out_dir, exist_ok=True)
        path = os.path.join(out_dir, "seasonal-winter-window.png")
        s.tool(["import", "-window", window, path])
        check(os.path.getsize(path) > 10000, "the window screenshot has content")
        print(f"seasonal: ok (greeting {seen['greeting']!r}, scrubber fill {ice}/{len(pixels)} ice-blue pixels, "
              f"{seen['particles']} particles; screenshot {path})")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
