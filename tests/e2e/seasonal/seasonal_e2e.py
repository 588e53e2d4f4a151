"""The seasonal skin with the real program and the demo service: the winter event of the demo's
seasonal document is turned on through the service's /__control/docs; after sign-in the page
wears it: the greeting in the title bar, the winter scrubber colours (checked in the window's own
pixels while a track plays), the pictures of the slots and falling particles. A screenshot of the
window is kept as build/artifacts/seasonal-winter-window.png."""
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, DEMO_PORT, start_demo, install_test_browser,  # noqa: E402
                     demo_control, probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 30
DOC_PATH = "/seasonal/seasonal.json"


def published():
    """The seasonal document the demo service publishes."""
    with urllib.request.urlopen(f"http://127.0.0.1:{DEMO_PORT}{DOC_PATH}", timeout=10) as res:
        return json.loads(res.read())


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS, images=True)
        install_test_browser(s)

        # The published document runs no event; the control endpoint turns its winter event on.
        doc = published()
        winter = next(e for e in doc["events"] if e["slug"] == "winter")
        check(winter["mode"] == "off", f"the demo's winter event is off by default: {winter['mode']}")
        winter["mode"] = "on"
        demo_control("docs", {"path": DOC_PATH, "json": doc})
        check(published()["events"][1]["mode"] == "on", "the control endpoint serves the changed document")

        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")), env={"SDL_AUDIODRIVER": "dummy"})
        probe_line(app, r"catalogue drawn: \d+ cards", timeout=180)
        seen = json.loads(probe_line(app, r"season (\{.*\})", timeout=150).group(1))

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

        # The fill as the window shows it: mostly the winter ice blue (a particle may cross it).
        x, y, w, h = seen["fillBox"]
        raw = s.window_rgb(s.main_window(), (x + 2, y + 1, max(1, w - 4), max(1, h - 2)))
        pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
        ice = sum(1 for r, g, b in pixels if abs(r - 0x9b) <= 12 and abs(g - 0xd7) <= 12 and abs(b - 0xff) <= 12)
        check(ice > len(pixels) * 0.6, f"the scrubber's fill shows the winter colour ({ice} of {len(pixels)} pixels)")

        path = s.window_screenshot("seasonal-winter-window.png")
        print(f"seasonal: ok (greeting {seen['greeting']!r}, scrubber fill {ice}/{len(pixels)} ice-blue pixels, "
              f"{seen['particles']} particles; screenshot {path})")


if __name__ == "__main__":
    run(main)
