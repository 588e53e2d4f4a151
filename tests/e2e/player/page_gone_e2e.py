"""The page's document goes away while a song plays, with the real program: the page reloads
itself (without stopping anything first), then its web process is killed (the shell loads the page
again). Each time, within a second of the program's notice that the page went away the SDL disk
capture is silent and stays so, /api/state says nothing plays and holds no track, and the desktop's
media controls (playerctl) say Stopped: the engine never plays on for a page that no longer knows
it. The page comes back signed in and plays
again after each.

The build points the program at the demo service on 127.0.0.1:8787, so this test holds a machine
wide lock on that port while it runs (CTest also serialises it by RESOURCE_LOCK)."""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     read_capture, peak, free_port, write_settings, probe_script, probe_line, Remote,
                     MUSIC_PEAK, SILENCE_PEAK)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 30  # no track ends by itself during the test
FRAME_BYTES = 2 * 4  # the capture: interleaved stereo float32 at 44,100 frames a second
RATE = 44100


def web_processes(pid):
    """The web processes the program started (WebKit's children of the program)."""
    out = subprocess.run(["pgrep", "-P", str(pid), "-f", "WebKitWebProcess"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


def expect_stopped(s, app, capture, remote, what, notices):
    """From one second after the engine has stopped on the program's notice that the page went
    away (its `notices`-th) on, the output is silent for three seconds; /api/state and the media
    controls say nothing plays. (The notice and the engine's stop, not the page's last report,
    start the second: how long a document takes to go away depends on the machine, and the test
    waits for it as long as the fixture allows.)"""
    start = 0  # the notice (stdout) may be read before the shell's line on stderr that led to it
    for _ in range(notices):
        app.wait_line(r"^\[VLQLibrary\] The page was replaced: playback stopped$", start=start)
        start = app._seen
    # The notice sends the engine its Stop; the engine's own line says it has stopped (on a busy
    # machine its thread can come to the Stop a while after the notice).
    app.wait_line(r"^\[VLQv1\.0\.1\] Stopped$", start=start)
    silent_from = os.path.getsize(capture) + RATE * FRAME_BYTES
    silent_from -= silent_from % FRAME_BYTES
    s.poll(lambda: os.path.getsize(capture) >= silent_from + 3 * RATE * FRAME_BYTES,
           f"four seconds of output after {what}", timeout=30)
    loudest = peak(read_capture(capture, silent_from)[0])
    check(loudest < SILENCE_PEAK, f"the capture is silent from one second after {what} (peak {loudest:.4f})")
    st = remote.state()
    check(st["playing"] is False and st["track"] is None, f"/api/state says nothing plays after {what}: {st}")
    status = s.tool(["playerctl", "--player", "vlq_library", "status"], check=False).strip()
    check(status == "Stopped", f"the media controls say Stopped after {what} (they say {status!r})")


def expect_playing(s, capture, remote, what):
    st = s.poll(lambda: (lambda x: x if x["playing"] and x["track"] else None)(remote.state()),
                f"/api/state to show a track playing {what}", timeout=30)
    # The output's last second holds music. Read again until it does: the state can say playing
    # before the first loud second of the track has reached the output on a busy machine.
    def last_second():
        samples, _ = read_capture(capture, max(0, os.path.getsize(capture) - RATE * FRAME_BYTES) // FRAME_BYTES * FRAME_BYTES)
        return peak(samples)
    s.poll(lambda: last_second() > MUSIC_PEAK, f"music in the output's last second {what}", timeout=30)
    return st


def main():
    with DemoPortLock(), Session() as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)
        port = free_port()
        write_settings(s, {"server_enabled": True, "port": port})
        remote = Remote(port, "")  # /api/state asks for no token

        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "page_gone_probe.js")),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        probe_line(app, "sign-in clicked", timeout=60)
        probe_line(app, "playing on load 1")
        expect_playing(s, capture, remote, "on the first page")

        # The page reloads itself, stopping nothing.
        probe_line(app, "reloading")
        expect_stopped(s, app, capture, remote, "the page reloaded", 1)
        probe_line(app, r"playing on load \d+")
        expect_playing(s, capture, remote, "on the reloaded page")

        # The page's web process dies; the shell loads the page again.
        procs = web_processes(app.proc.pid)
        check(procs, "the program's web process is found")
        for pid in procs:
            os.kill(pid, signal.SIGKILL)
        app.wait_line(r"\[VLQShell\] the page's web process ended")
        expect_stopped(s, app, capture, remote, "the web process ended", 2)
        probe_line(app, r"playing on load \d+")
        expect_playing(s, capture, remote, "on the page loaded after the crash")
        check(len(app.matching(r"\[VLQLibrary\] The page was replaced: playback stopped")) >= 2,
              "the back end stopped playback for each page that went away")
        print("page gone e2e: ok (reload and crashed web process: silent, stopped, then playing again)")


if __name__ == "__main__":
    run(main)
