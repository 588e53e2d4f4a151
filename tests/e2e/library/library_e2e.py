"""The personal library with the real program and the demo service: sign in, find a track by typing
part of its title and play it from the results, like it, add it to a new playlist, share that
playlist and import the code (a "(2)" copy appears); then restart: Liked Songs and both playlists
are in the sidebar, and the control API's `playlists` lists them."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (close_by_button, Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     Remote, enable_control, control_token, probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYLIST = "Road Trip"


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 40)
        install_test_browser(s)
        port = enable_control(s)

        probe = probe_script(s, os.path.join(HERE, "probe.js"))
        app = s.launch(inject_script=probe)
        probe_line(app, r"catalogue drawn: \d+ cards")
        title = probe_line(app, "playing: (.*)").group(1)
        check(probe_line(app, "liked: (.*)").group(1) == "true", "the heart shows the track liked")
        code = probe_line(app, "share code: (.*)").group(1)
        check(re.fullmatch(r"[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}", code), f"share code {code!r}")
        x, y = probe_line(app, r"copy button at: (\d+),(\d+)").groups()
        window = s.main_window()
        s.tool(["xdotool", "mousemove", "--window", window, x, y, "click", "1"])
        copied = probe_line(app, "copied: (.*)").group(1)
        check(copied == "clipboard", f"COPY CODE wrote the clipboard from a click (it fell back to: {copied})")
        lib = json.loads(probe_line(app, "library: (.*)").group(1))
        check(lib["names"] == [PLAYLIST, PLAYLIST + " (2)"], f"playlist names {lib['names']}")
        check(lib["liked"] == 1 and len(lib["original"]) == 1 and lib["copy"] == lib["original"],
              f"the liked track and the copy: {lib}")

        remote = Remote(port, control_token(s))
        want = ["Liked Songs", PLAYLIST, PLAYLIST + " (2)"]
        s.poll(lambda: remote.control("playlists")["items"] == want, f"the control API to list {want}")

        close_by_button(s, app)
        app = s.launch(inject_script=probe)
        probe_line(app, r"catalogue drawn: \d+ cards")
        sidebar = json.loads(probe_line(app, "sidebar: (.*)").group(1))
        check(sidebar == [["Liked Songs", "1 TRACK"], [PLAYLIST, "1 TRACK"], [PLAYLIST + " (2)", "1 TRACK"]],
              f"the sidebar after the restart: {sidebar}")
        s.poll(lambda: remote.control("playlists")["items"] == want,
               f"the control API after the restart to list {want}")
        print(f"library: ok (played and liked {title!r}, shared as {code}, all there after a restart)")


if __name__ == "__main__":
    run(main)
