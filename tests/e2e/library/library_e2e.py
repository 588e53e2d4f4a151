"""The personal library with the real program and the demo service: sign in, find a track by typing
part of its title and play it from the results, like it, add it to a new playlist, share that
playlist and import the code (a "(2)" copy appears); then restart: Liked Songs and both playlists
are in the sidebar, and the control API's `playlists` lists them."""
import json
import os
import re
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import free_port, close_by_button, Session, TestFailure, check, DemoPortLock, start_demo, install_test_browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYLIST = "Road Trip"


def settings_path(session):
    return os.path.join(session.env["XDG_CONFIG_HOME"], "com.velquist.library", "settings.json")


def control(port, token, action):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/control/{action}", method="POST",
                                 headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req, timeout=10) as res:
        body = json.loads(res.read())
    check(res.status == 200 and body.get("ok") is True, f"{action}: {res.status} {body}")
    return body


def probe_line(app, pattern, timeout=90):
    """The probe's next report matching `pattern`; a "failed:" report ends the test at once."""
    m = app.wait_line(rf"\[VLQTEST\] (?:failed: .*|{pattern})$", timeout=timeout)
    if "[VLQTEST] failed:" in m.group(0):
        raise TestFailure(m.group(0) + "\nprogram output:\n" + "\n".join(t for _, t in app.lines[-30:]))
    return m


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 40)
        install_test_browser(s)
        port = free_port()
        with open(settings_path(s), "w") as f:
            json.dump({"server_enabled": True, "port": port, "control": {"enabled": True, "token": ""}}, f)

        probe = os.path.join(HERE, "probe.js")
        app = s.launch(inject_script=probe)
        probe_line(app, "catalogue drawn")
        title = probe_line(app, "playing: (.*)").group(1)
        check(probe_line(app, "liked: (.*)").group(1) == "true", "the heart shows the track liked")
        code = probe_line(app, "share code: (.*)").group(1)
        check(re.fullmatch(r"[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}", code), f"share code {code!r}")
        x, y = probe_line(app, r"copy button at: (\d+),(\d+)").groups()
        window = s.find_window("^Velquist Vuzaroz$")[0]
        s.tool(["xdotool", "mousemove", "--window", window, x, y, "click", "1"])
        copied = probe_line(app, "copied: (.*)").group(1)
        check(copied == "clipboard", f"COPY CODE wrote the clipboard from a click (it fell back to: {copied})")
        lib = json.loads(probe_line(app, "library: (.*)").group(1))
        check(lib["names"] == [PLAYLIST, PLAYLIST + " (2)"], f"playlist names {lib['names']}")
        check(lib["liked"] == 1 and len(lib["original"]) == 1 and lib["copy"] == lib["original"],
              f"the liked track and the copy: {lib}")

        token = s.poll(lambda: json.load(open(settings_path(s)))["control"]["token"], "the control token")
        want = ["Liked Songs", PLAYLIST, PLAYLIST + " (2)"]
        s.poll(lambda: control(port, token, "playlists")["items"] == want, f"the control API to list {want}")

        close_by_button(s, app)
        app = s.launch(inject_script=probe)
        probe_line(app, "catalogue drawn")
        sidebar = json.loads(probe_line(app, "sidebar: (.*)").group(1))
        check(sidebar == [["Liked Songs", "1 TRACK"], [PLAYLIST, "1 TRACK"], [PLAYLIST + " (2)", "1 TRACK"]],
              f"the sidebar after the restart: {sidebar}")
        s.poll(lambda: control(port, token, "playlists")["items"] == want,
               f"the control API after the restart to list {want}")
        print(f"library: ok (played and liked {title!r}, shared as {code}, all there after a restart)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
