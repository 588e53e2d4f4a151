"""Ways playback ends, with the real program and the demo service: a segment plays; excluding
every genre stops it, lifting the exclusion loads a track paused with Play, Previous and Next
enabled, and Play makes music again; then Settings → Account → Log out: within a second of the
confirmation the SDL disk capture is silent and /api/state says nothing plays, and it stays so
on the sign-in screen the page reloads to."""
import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (free_port, Session, TestFailure, check, DemoPortLock,  # noqa: E402
                     start_demo, install_test_browser, read_capture, peak)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40  # no track ends by itself during the test
MUSIC_PEAK = 0.02
SILENCE_PEAK = 0.001
# The log-out stops the engine before the page reloads: silence within this long of the click.
SILENT_WITHIN_S = 1.0


def settings_path(session):
    return os.path.join(session.env["XDG_CONFIG_HOME"], "com.velquist.library", "settings.json")


def probe_line(app, pattern, timeout=90):
    """The probe's next report matching `pattern`; a "failed:" report ends the test at once."""
    m = app.wait_line(rf"\[VLQTEST\] (?:failed: .*|{pattern})$", timeout=timeout)
    if "[VLQTEST] failed:" in m.group(0):
        raise TestFailure(m.group(0) + "\nprogram output:\n" + "\n".join(t for _, t in app.lines[-40:]))
    return m


def expect_music(session, path, what, timeout=15):
    """Waits until half a second of audio written from now on holds music."""
    offset = os.path.getsize(path) if os.path.exists(path) else 0
    window = []

    def heard():
        nonlocal window, offset
        samples, offset = read_capture(path, offset)
        window = (window + list(samples))[-44100:]
        return len(window) >= 44100 and peak(window) > MUSIC_PEAK
    session.poll(heard, f"music in the capture {what}", timeout=timeout)


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)
        port = free_port()
        with open(settings_path(s), "w") as f:
            json.dump({"server_enabled": True, "port": port, "control": {"enabled": True, "token": ""}}, f)

        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=os.path.join(HERE, "probe.js"),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        token = s.poll(lambda: json.load(open(settings_path(s)))["control"]["token"], "the control token")

        def state():
            req = urllib.request.Request(f"http://127.0.0.1:{port}/api/state", headers={"Authorization": f"Bearer {token}"})
            with urllib.request.urlopen(req, timeout=10) as res:
                return json.loads(res.read())

        probe_line(app, "playing: .*")
        expect_music(s, capture, "while the segment plays")

        stopped = json.loads(probe_line(app, "stopped: (.*)").group(1))
        check(stopped == {"title": "No songs match these filters", "time": "0:00", "transport": [False, False, False]},
              f"the filters' stop: {stopped}")
        paused = json.loads(probe_line(app, "paused: (.*)").group(1))
        check(paused["transport"] == [True, True, True], f"a paused track with its transport after the filters are lifted: {paused}")
        probe_line(app, "playing again: .*")
        expect_music(s, capture, "after Play on the paused track")

        probe_line(app, "logging out")
        clicked = time.monotonic()
        s.poll(lambda: state()["playing"] is False, "/api/state to say nothing plays", timeout=SILENT_WITHIN_S)
        # Everything written from a second after the click on is silence.
        remaining = clicked + SILENT_WITHIN_S - time.monotonic()
        if remaining > 0:
            time.sleep(remaining)
        offset = os.path.getsize(capture)
        time.sleep(1.5)
        samples, _ = read_capture(capture, offset)
        loudest = peak(samples)
        check(loudest < SILENCE_PEAK, f"the capture is silent from {SILENT_WITHIN_S} s after the log-out (peak {loudest:.4f})")

        after = json.loads(probe_line(app, "sign-in screen after log out: (.*)").group(1))
        check(after == {"playing": False, "track": False}, f"the reloaded page starts afresh: {after}")
        st = state()
        check(st["playing"] is False, f"/api/state after the reload: {st}")
        print(f"stops: ok (filters stop and lift, Play works; log-out silent, peak {loudest:.5f} after {SILENT_WITHIN_S} s)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
