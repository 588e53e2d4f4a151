"""Log out while a song plays, with the real program: the sign-in screen comes back and the music
stops with it. Within a second of LOG OUT the SDL disk capture is silent and stays so, /api/state
says nothing plays (no track), and the desktop's media controls (playerctl) say Stopped. The
engine must not play on for a page that no longer knows it.

The build points the program at the demo service on 127.0.0.1:8787, so this test holds a machine
wide lock on that port while it runs (CTest also serialises it by RESOURCE_LOCK)."""
import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, TestFailure, check, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     read_capture, peak, free_port)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 30  # no track ends by itself during the test
FRAME_BYTES = 2 * 4  # the capture: interleaved stereo float32 at 44,100 frames a second
RATE = 44100
MUSIC_PEAK = 0.02
SILENCE_PEAK = 1e-4


def api_state(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/state", timeout=10) as res:
        return json.loads(res.read())


def main():
    with DemoPortLock(), Session() as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)
        port = free_port()
        folder = os.path.join(s.env["XDG_CONFIG_HOME"], "com.velquist.library")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump({"server_enabled": True, "port": port}, f)

        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=os.path.join(HERE, "logout_probe.js"),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        app.wait_line(r"\[VLQTEST\] sign-in clicked", timeout=60)
        app.wait_line(r"\[VLQTEST\] segment clicked", timeout=60)
        app.wait_line(r"\[VLQTEST\] playing at", timeout=90)
        st = api_state(port)
        check(st["playing"] is True and st["track"], f"/api/state shows the track playing: {st}")
        samples, _ = read_capture(capture, max(0, os.path.getsize(capture) - RATE * FRAME_BYTES))
        check(peak(samples) > MUSIC_PEAK, f"the capture holds music before the log-out (peak {peak(samples):.4f})")

        app.wait_line(r"\[VLQTEST\] logging out", timeout=30)
        at_logout = os.path.getsize(capture)
        # From one second after LOG OUT on, the output is silent, and stays so for three seconds.
        silent_from = at_logout + RATE * FRAME_BYTES
        s.poll(lambda: os.path.getsize(capture) >= silent_from + 3 * RATE * FRAME_BYTES,
               "four seconds of output after the log-out", timeout=30)
        samples, _ = read_capture(capture, silent_from - silent_from % FRAME_BYTES)
        loudest = peak(samples)
        check(loudest < SILENCE_PEAK, f"the capture is silent from one second after LOG OUT (peak {loudest:.4f})")

        app.wait_line(r"\[VLQTEST\] sign-in screen after log-out: playing=false track=none", timeout=30)
        st = s.poll(lambda: (lambda x: x if x["playing"] is False else None)(api_state(port)),
                    "/api/state to say nothing plays", timeout=5)
        check(st["track"] is None, f"no track is left in /api/state: {st}")
        time.sleep(1.0)  # a track left playing would move the state on
        st = api_state(port)
        check(st["playing"] is False and st["track"] is None, f"/api/state stays stopped: {st}")
        status = s.tool(["playerctl", "--player", "vlq_library", "status"], check=False).strip()
        check(status == "Stopped", f"the media controls say Stopped (they say {status!r})")
        print(f"log-out e2e: ok (silent after LOG OUT, /api/state {st}, media controls {status})")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
