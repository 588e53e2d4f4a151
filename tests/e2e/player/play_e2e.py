"""The player's main road with the real program: the demo service, sign-in through the system
browser (a stand-in that follows the redirect), a segment started from its card, tracks that
advance with crossfades (the second while the window is minimised, when the page takes one
position report a second), and music in the SDL disk capture.

The build points the program at the demo service on 127.0.0.1:8787, so this test holds a machine
wide lock on that port while it runs (CTest also serialises it by RESOURCE_LOCK)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     read_capture, peak, probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 9


def main():
    with DemoPortLock(), Session(window_manager=True) as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)

        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        app.wait_line(r"\[VLQTEST\] sign-in clicked")
        app.wait_line(r"\[VLQTEST\] catalogue drawn: \d+ cards")
        m = app.wait_line(r"\[VLQTEST\] segment clicked: (\S+)")
        check(m.group(1) != "live-radio", "a catalogue segment was started")
        app.wait_line(r"\[VLQv1\.0\.5\] Play \((fresh HTTP|preloaded)\): http://127\.0\.0\.1:8787/api/submit/library/audio/")
        # Two advances with crossfades: the page cues each one, the engine fades and completes it.
        # The second comes while the window is minimised: the page then gets one position report
        # a second and cues the crossfade from its clock.
        for n in range(2):
            app.wait_line(r"\[VLQv1\.0\.5\] Crossfade started", timeout=TRACK_SECONDS * 3)
            app.wait_line(r"\[VLQv1\.0\.5\] Crossfade complete", timeout=TRACK_SECONDS * 2)
            if n == 0:
                s.tool(["xdotool", "windowminimize", "--sync", s.find_window("^Velquist Vuzaroz$")[0]])
                app.wait_line(r"\[VLQTEST\] window unseen")
        m = app.wait_line(r"\[VLQTEST\] track started while unseen after (\d+) reports, shortest gap (\d+) ms")
        check(int(m.group(1)) >= 2 and int(m.group(2)) >= 800, f"one position report a second while unseen: {m.group(0)}")
        signed = [l for l in app.matching(r"(Play|Crossfade started).*audio/")]
        check(not any("sig=" in l or "exp=" in l for l in signed), "signed URLs are logged without their query")
        errors = app.matching(r"Play error|Sink error|Xfade decode|Preload failed")
        check(not errors, f"no playback errors: {errors}")

        check(os.path.exists(capture), "the SDL disk capture exists")
        s.poll(lambda: os.path.getsize(capture) > 44100 * 2 * 4 * 4, "four seconds of captured audio")
        loudest = peak(read_capture(capture)[0])
        check(loudest > 0.02, f"the capture holds music (peak {loudest:.4f})")
        print(f"player e2e: ok (capture peak {loudest:.3f}, {os.path.getsize(capture)} bytes; {m.group(0)})")


if __name__ == "__main__":
    run(main)
