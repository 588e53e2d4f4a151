"""The page's document goes away while a song plays, with the real program: the page reloads
itself (without stopping anything first), then its web process is killed (the shell loads the page
again). Each time, within a second the SDL disk capture is silent and stays so, /api/state says
nothing plays and holds no track, and the desktop's media controls (playerctl) say Stopped: the
engine never plays on for a page that no longer knows it. The page comes back signed in and plays
again after each.

The build points the program at the demo service on 127.0.0.1:8787, so this test holds a machine
wide lock on that port while it runs (CTest also serialises it by RESOURCE_LOCK)."""
import json
import os
import signal
import subprocess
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


def probe_line(app, pattern, timeout=90):
    m = app.wait_line(rf"\[VLQTEST\] (?:failed: .*|{pattern})$", timeout=timeout)
    if "[VLQTEST] failed:" in m.group(0):
        raise TestFailure(m.group(0))
    return m


def web_processes(pid):
    """The web processes the program started (WebKit's children of the program)."""
    out = subprocess.run(["pgrep", "-P", str(pid), "-f", "WebKitWebProcess"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


def expect_stopped(s, app, capture, port, what):
    """From one second after now on, the output is silent for three seconds; /api/state and the
    media controls say nothing plays."""
    silent_from = os.path.getsize(capture) + RATE * FRAME_BYTES
    silent_from -= silent_from % FRAME_BYTES
    s.poll(lambda: os.path.getsize(capture) >= silent_from + 3 * RATE * FRAME_BYTES,
           f"four seconds of output after {what}", timeout=30)
    loudest = peak(read_capture(capture, silent_from)[0])
    check(loudest < SILENCE_PEAK, f"the capture is silent from one second after {what} (peak {loudest:.4f})")
    st = api_state(port)
    check(st["playing"] is False and st["track"] is None, f"/api/state says nothing plays after {what}: {st}")
    status = s.tool(["playerctl", "--player", "vlq_library", "status"], check=False).strip()
    check(status == "Stopped", f"the media controls say Stopped after {what} (they say {status!r})")


def expect_playing(s, capture, port, what):
    st = s.poll(lambda: (lambda x: x if x["playing"] and x["track"] else None)(api_state(port)),
                f"/api/state to show a track playing {what}", timeout=30)
    samples, _ = read_capture(capture, max(0, os.path.getsize(capture) - RATE * FRAME_BYTES) // FRAME_BYTES * FRAME_BYTES)
    check(peak(samples) > MUSIC_PEAK, f"the capture holds music {what} (peak {peak(samples):.4f})")
    return st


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
        app = s.launch(inject_script=os.path.join(HERE, "page_gone_probe.js"),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        probe_line(app, "sign-in clicked", timeout=60)
        probe_line(app, "playing on load 1")
        expect_playing(s, capture, port, "on the first page")

        # The page reloads itself, stopping nothing.
        probe_line(app, "reloading", timeout=10)
        expect_stopped(s, app, capture, port, "the page reloaded")
        probe_line(app, r"playing on load \d+")
        expect_playing(s, capture, port, "on the reloaded page")

        # The page's web process dies; the shell loads the page again.
        procs = web_processes(app.proc.pid)
        check(procs, "the program's web process is found")
        for pid in procs:
            os.kill(pid, signal.SIGKILL)
        app.wait_line(r"\[VLQShell\] the page's web process ended", timeout=20)
        expect_stopped(s, app, capture, port, "the web process ended")
        probe_line(app, r"playing on load \d+")
        expect_playing(s, capture, port, "on the page loaded after the crash")
        check(len(app.matching(r"\[VLQLibrary\] The page was replaced: playback stopped")) >= 2,
              "the back end stopped playback for each page that went away")
        print("page gone e2e: ok (reload and crashed web process: silent, stopped, then playing again)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
