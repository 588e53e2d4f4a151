"""Playlist names outside the basic plane with the real program and the demo service. An older
release cut a name inside a character and stored its tracks under that name; the web view keeps
a storage key well formed (the half character comes back as U+FFFD after a restart). Such a
playlist still shows its tracks after a restart, a shared playlist named with 25 notes is
imported whole, and the control API lists both (the page's push is not refused)."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (close_by_button, Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     Remote, enable_control, control_token, probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))
NOTES = "a" + "\U0001F3B5" * 25
SHOWN = "a" + "\U0001F3B5" * 19 + "\uFFFD"  # the cut name, read well formed


def points(s):
    return " ".join(f"{ord(c):x}" for c in s)


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 40)
        install_test_browser(s)
        port = enable_control(s)

        probe = probe_script(s, os.path.join(HERE, "names_probe.js"))
        app = s.launch(inject_script=probe)
        stored = json.loads(probe_line(app, "stored: (.*)", timeout=120).group(1))
        check(stored[1] == points(NOTES), f"the imported name is whole: {stored}")
        remote = Remote(port, control_token(s))
        want = ["Liked Songs", SHOWN, NOTES]
        s.poll(lambda: remote.control("playlists")["items"] == want, f"the control API to list {want!r}")

        close_by_button(s, app)
        app = s.launch(inject_script=probe)
        sidebar = json.loads(probe_line(app, "sidebar: (.*)", timeout=120).group(1))
        check(sidebar[1:] == [[points(SHOWN), "2 TRACKS"], [points(NOTES), "1 TRACK"]], f"the sidebar after the restart: {sidebar}")
        s.poll(lambda: remote.control("playlists")["items"] == want, f"the control API after the restart to list {want!r}")
        refused = [t for _, t in app.lines if "refused a bridge call" in t or "control state push failed" in t]
        check(not refused, f"no push refused: {refused}")
        print("names: ok (a cut name keeps its tracks after a restart, 25 notes imported whole, both listed)")


if __name__ == "__main__":
    run(main)
