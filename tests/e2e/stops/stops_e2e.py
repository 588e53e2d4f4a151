"""Ways playback ends, with the real program and the demo service: a segment plays; excluding
every genre stops it, lifting the exclusion loads a track paused with Play, Previous and Next
enabled, and Play makes music again; Next while the audio answers 500 stops on the next entry,
and Play starts it once the audio is back; then Settings → Account → Log out: within a second of
the confirmation the SDL disk capture is silent and /api/state says nothing plays, and it stays so
on the sign-in screen the page reloads to. At each stop the page, /api/state and the desktop's
media controls (playerctl) show the same: no track and Stopped, or the page's track, paused at
its start."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     read_capture, peak, Capture, Remote, enable_control, control_token, probe_script, probe_line,
                     demo_control, TestFailure)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40  # no track ends by itself during the test
SILENCE_PEAK = 0.001
# The log-out stops the engine before the page reloads: silence within this long of the click.
SILENT_WITHIN_S = 1.0
# The overlays and the media controls hear of a stop through the page's own calls.
SHOWN_WITHIN_S = 5.0
AUDIO_PATHS = ("/api/submit/library/audio/*", "/api/submit/rararod/audio/*")


def media(s):
    """status|title as the desktop's media controls show them."""
    return s.tool(["playerctl", "--player", "vlq_library", "metadata", "--format", "{{status}}|{{title}}"],
                  check=False).strip()


def expect_shown(s, remote, title, what):
    """/api/state and the media controls show `title` (None: no track) as the page does: not playing,
    at its start when there is one."""
    def agree():
        st = remote.state()
        track = st["track"]["title"] if st["track"] else None
        return st if (track == title and st["playing"] is False and media(s) == f"{'Paused' if title else 'Stopped'}|{title or ''}") else None
    try:
        st = s.poll(agree, f"the overlays and the media controls to show {title!r} {what}", timeout=SHOWN_WITHIN_S)
    except TestFailure:
        raise TestFailure(f"{what}: /api/state {remote.state()}, media controls {media(s)!r}, page {title!r}") from None
    return st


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
        expect_shown(s, remote, None, "after the filters' stop")
        remote.control("volume", level="31")  # the probe's cue to lift the filters
        paused = json.loads(probe_line(app, "paused: (.*)").group(1))
        check(paused["transport"] == [True, True, True], f"a paused track with its transport after the filters are lifted: {paused}")
        expect_shown(s, remote, paused["title"], "after the filters are lifted")
        s.tool(["playerctl", "--player", "vlq_library", "play"])
        probe_line(app, "playing again: .*")
        music.skip_to_end()
        music.expect_music("after Play on the paused track")

        # Next while the audio answers 500: every surface stands on the entry that failed.
        for path in AUDIO_PATHS:
            demo_control("faults", {"match": path, "mode": "status", "status": 500})
        s.tool(["playerctl", "--player", "vlq_library", "next"])
        # A Next plays the track loaded ahead of time, if any; the one after it cannot load.
        line = probe_line(app, "(next playing|stood on): (.*)")
        if line.group(1) == "next playing":
            s.tool(["playerctl", "--player", "vlq_library", "next"])
            line = probe_line(app, "(stood on): (.*)")
        failed = json.loads(line.group(2))
        check(failed["time"] == "0:00", f"the page stands at the start of the entry that failed: {failed}")
        st = expect_shown(s, remote, failed["title"], "after a Next whose music could not be loaded")
        check(st["pos"] == 0 and st["dur"] > 0, f"/api/state at the start of the entry that failed: {st}")
        demo_control("faults", method="DELETE")
        s.tool(["playerctl", "--player", "vlq_library", "play"])
        probe_line(app, "playing after the failure: .*")
        music.skip_to_end()
        music.expect_music("after Play on the entry that failed")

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
