"""The player's main road with the real program: the demo service, sign-in through the system
browser (a stand-in that follows the redirect), a segment started from its card, tracks that
advance with crossfades, and music in the SDL disk capture.

The build points the program at the demo service on 127.0.0.1:8787, so this test holds a machine
wide lock on that port while it runs (CTest also serialises it by RESOURCE_LOCK)."""
import array
import fcntl
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import Session, Process, TestFailure, check, SOURCE_DIR  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_PORT = 8787
TRACK_SECONDS = 9


SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this test


def port_free_within(port, deadline_s):
    deadline = time.monotonic() + deadline_s
    while True:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
                return True
            except OSError:
                pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)


def install_fake_browser(session):
    apps = os.path.join(session.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vlq-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                f"Exec={os.path.join(HERE, 'fake-browser.sh')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=vlq-test-browser.desktop\n"
                "x-scheme-handler/https=vlq-test-browser.desktop\n")


def capture_peak(path, seconds_from_end=None):
    """Largest absolute sample of the float32 capture (optionally of its last seconds)."""
    data = array.array("f")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[: len(raw) - len(raw) % 4])
    if seconds_from_end:
        data = data[-int(44100 * 2 * seconds_from_end):]
    return max((abs(x) for x in data if x == x), default=0.0)


def main():
    lock = open("/tmp/vlq-demo-port-8787.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    # Tests that use the port hold the lock; a port still taken now belongs to another program
    # (a demo service started by hand): the test cannot run here, which is not a failure.
    if not port_free_within(DEMO_PORT, 20):
        print(f"SKIP: 127.0.0.1:{DEMO_PORT} is taken by another program (a running demo service?)")
        sys.exit(SKIPPED)
    with Session() as s:
        data_dir = os.path.join(s.dir, "demo")
        demo = Process(["node", os.path.join(HERE, "demo.js"), data_dir, str(DEMO_PORT), str(TRACK_SECONDS)],
                       dict(s.env, VLQ_SOURCE_DIR=SOURCE_DIR), "demo")
        s.apps.append(demo)
        demo.wait_line(r"^\[demo\] ready", timeout=120)
        install_fake_browser(s)

        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=os.path.join(HERE, "probe.js"),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        app.wait_line(r"\[VLQTEST\] sign-in clicked")
        app.wait_line(r"\[VLQTEST\] catalogue drawn: \d+ cards")
        m = app.wait_line(r"\[VLQTEST\] segment clicked: (\S+)")
        check(m.group(1) != "live-radio", "a catalogue segment was started")
        app.wait_line(r"\[VLQv1\.0\.5\] Play \((fresh HTTP|preloaded)\): http://127\.0\.0\.1:8787/api/submit/library/audio/")
        # Two advances with crossfades: the page cues each one, the engine fades and completes it.
        for n in range(2):
            app.wait_line(r"\[VLQv1\.0\.5\] Crossfade started", timeout=TRACK_SECONDS * 3)
            app.wait_line(r"\[VLQv1\.0\.5\] Crossfade complete", timeout=TRACK_SECONDS * 2)
        signed = [l for l in app.matching(r"(Play|Crossfade started).*audio/")]
        check(not any("sig=" in l or "exp=" in l for l in signed), "signed URLs are logged without their query")
        errors = app.matching(r"Play error|Sink error|Xfade decode|Preload failed")
        check(not errors, f"no playback errors: {errors}")

        check(os.path.exists(capture), "the SDL disk capture exists")
        s.poll(lambda: os.path.getsize(capture) > 44100 * 2 * 4 * 4, "four seconds of captured audio")
        peak = capture_peak(capture)
        check(peak > 0.02, f"the capture holds music (peak {peak:.4f})")
        print(f"player e2e: ok (capture peak {peak:.3f}, {os.path.getsize(capture)} bytes)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
