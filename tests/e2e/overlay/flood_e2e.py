"""The real program plays on while a local client floods its overlay port: signed in through the
demo service, a segment playing with crossfades, then 1,500 idle connections held open on the
overlay port. The tracks keep advancing, /api/state answers again within the request-head
deadline while every flood socket is still open on the client's side, and the program's
descriptor table stays far from full (its open-file limit raised to the hard limit at start)."""
import json
import os
import re
import resource
import socket
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (free_port, Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     read_capture, peak, probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYER_PROBE = os.path.join(HERE, "..", "player", "probe.js")
TRACK_SECONDS = 9
FLOOD = 1500


def api_state(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/state", timeout=2) as res:
            return res.status == 200 and isinstance(json.loads(res.read()), dict)
    except OSError:
        return False


def limits_of(pid):
    with open(f"/proc/{pid}/limits") as f:
        m = re.search(r"Max open files\s+(\d+|unlimited)\s+(\d+|unlimited)", f.read())
    return m.group(1), m.group(2)


def main():
    # The flood's sockets are this process's own descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < FLOOD + 200:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, FLOOD + 500), hard))
    port = free_port()
    with DemoPortLock(), Session(settings={"server_enabled": True, "port": port}) as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)
        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe_script(s, PLAYER_PROBE), env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        app.wait_line(r"\[VLQTEST\] segment clicked: ")
        app.wait_line(r"\[VLQv1\.0\.5\] Play \((fresh HTTP|preloaded)\): ")
        pid = app.proc.pid
        cur, mx = limits_of(pid)
        check(cur == mx, f"the open-file limit was not raised: soft {cur}, hard {mx}")

        flood = []
        for _ in range(FLOOD):
            c = socket.socket()
            c.setblocking(True)
            c.connect(("127.0.0.1", port))
            flood.append(c)
        held_from = time.monotonic()
        # The most the program holds while it takes the flood in (the accepts follow the connects).
        used = 0
        while time.monotonic() - held_from < 3:
            used = max(used, len(os.listdir(f"/proc/{pid}/fd")))
        check(used < 1000, f"the program holds {used} descriptors under the flood")
        # Answers again once the head deadline has cut the idle connections; the client still
        # holds every socket.
        s.poll(lambda: api_state(port), "/api/state to answer under the flood", timeout=30, interval=0.5)
        check(time.monotonic() - held_from < 25, "the server took too long to answer again")

        # Music goes on: two more tracks come in with crossfades, with no download failing.
        mark = len(app.lines)
        for _ in range(2):
            app.wait_line(r"\[VLQv1\.0\.5\] Crossfade complete", timeout=TRACK_SECONDS * 4, start=mark)
            mark = len(app.lines)
        errors = app.matching(r"Play error|Preload failed|Couldn't connect|Sink error")
        check(not errors, f"playback errors under the flood: {errors}")
        size_before = os.path.getsize(capture)
        s.poll(lambda: os.path.getsize(capture) > size_before + 44100 * 8 * 2, "two more seconds of audio")
        loudest = peak(read_capture(capture, size_before - size_before % 4)[0])
        check(loudest > 0.02, f"the capture under the flood holds music (peak {loudest:.4f})")
        for c in flood:
            c.close()
        print(f"flood e2e: ok ({FLOOD} connections held, {used} descriptors in the program)")


if __name__ == "__main__":
    run(main)
