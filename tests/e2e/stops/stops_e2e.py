"""Ways playback ends, with the real program and the demo service: a segment plays; excluding
every genre stops it, lifting the exclusion loads a track paused with Play, Previous and Next
enabled, and Play makes music again; then Settings → Account → Log out: within a second of the
confirmation the SDL disk capture is silent and /api/state says nothing plays, and it stays so
on the sign-in screen the page reloads to."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     read_capture, peak, Capture, Remote, enable_control, control_token, probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40  # no track ends by itself during the test
SILENCE_PEAK = 0.001
# The log-out stops the engine before the page reloads: silence within this long of the click.
SILENT_WITHIN_S = 1.0


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)
        port = enable_control(s)

        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        remote = Remote(port, control_token(s))
        music = Capture(s, capture)

        probe_line(app, "playing: .*")
        music.skip_to_end()
        music.expect_music("while the segment plays")

        stopped = json.loads(probe_line(app, "stopped: (.*)").group(1))
        check(stopped == {"title": "No songs match these filters", "time": "0:00", "transport": [False, False, False]},
              f"the filters' stop: {stopped}")
        paused = json.loads(probe_line(app, "paused: (.*)").group(1))
        check(paused["transport"] == [True, True, True], f"a paused track with its transport after the filters are lifted: {paused}")
        probe_line(app, "playing again: .*")
        music.skip_to_end()
        music.expect_music("after Play on the paused track")

        probe_line(app, "logging out")
        clicked = time.monotonic()
        s.poll(lambda: remote.state()["playing"] is False, "/api/state to say nothing plays", timeout=SILENT_WITHIN_S)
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
        st = remote.state()
        check(st["playing"] is False, f"/api/state after the reload: {st}")
        print(f"stops: ok (filters stop and lift, Play works; log-out silent, peak {loudest:.5f} after {SILENT_WITHIN_S} s)")


if __name__ == "__main__":
    run(main)
