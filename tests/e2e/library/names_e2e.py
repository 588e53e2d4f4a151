"""Playlist names outside the basic plane with the real program and the demo service. An older
release cut a name inside a character and stored its tracks under that name; the web view keeps
a storage key well formed (the half character comes back as U+FFFD after a restart). Such a
playlist still shows its tracks after a restart, a shared playlist named with 25 notes is
imported whole, and the control API lists both (the page's push is not refused)."""
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import free_port, close_by_button, Session, TestFailure, check, DemoPortLock, start_demo, install_test_browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NOTES = "a" + "\U0001F3B5" * 25
SHOWN = "a" + "\U0001F3B5" * 19 + "\uFFFD"  # the cut name, read well formed


def points(s):
    return " ".join(f"{ord(c):x}" for c in s)


def control(port, token, action):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/control/{action}", method="POST",
                                 headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req, timeout=10) as res:
        body = json.loads(res.read())
    check(res.status == 200 and body.get("ok") is True, f"{action}: {res.status} {body}")
    return body


def probe_line(app, pattern, timeout=120):
    m = app.wait_line(rf"\[VLQTEST\] (?:failed: .*|{pattern})$", timeout=timeout)
    if "[VLQTEST] failed:" in m.group(0):
        raise TestFailure(m.group(0) + "\nprogram output:\n" + "\n".join(t for _, t in app.lines[-30:]))
    return m


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 40)
        install_test_browser(s)
        port = free_port()
        settings = os.path.join(s.env["XDG_CONFIG_HOME"], "com.velquist.library", "settings.json")
        with open(settings, "w") as f:
            json.dump({"server_enabled": True, "port": port, "control": {"enabled": True, "token": ""}}, f)

        probe = os.path.join(HERE, "names_probe.js")
        app = s.launch(inject_script=probe)
        stored = json.loads(probe_line(app, "stored: (.*)").group(1))
        check(stored[1] == points(NOTES), f"the imported name is whole: {stored}")
        token = s.poll(lambda: json.load(open(settings))["control"]["token"], "the control token")
        want = ["Liked Songs", SHOWN, NOTES]
        s.poll(lambda: control(port, token, "playlists")["items"] == want, f"the control API to list {want!r}")

        close_by_button(s, app)
        app = s.launch(inject_script=probe)
        sidebar = json.loads(probe_line(app, "sidebar: (.*)").group(1))
        check(sidebar[1:] == [[points(SHOWN), "2 TRACKS"], [points(NOTES), "1 TRACK"]], f"the sidebar after the restart: {sidebar}")
        s.poll(lambda: control(port, token, "playlists")["items"] == want, f"the control API after the restart to list {want!r}")
        refused = [t for _, t in app.lines if "refused a bridge call" in t or "control state push failed" in t]
        check(not refused, f"no push refused: {refused}")
        print("names: ok (a cut name keeps its tracks after a restart, 25 notes imported whole, both listed)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
