"""Filters with the real program and the demo service: while a segment plays (started through the
control API), the probe excludes the playing track's genre in Settings → General → Global Genre
Filter and saves; /api/state must show a track of another genre within moments (not at the end of
the 40 s track), the control API's `queue` must hold none of the excluded genre, and the SDL disk
capture must hold music again. Then the probe saves a Custom Segment of the other genre with
Save & Play: it plays, and after a restart its card is in the Browse grid."""
import json
import os
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (free_port, close_by_button, Session, TestFailure, check, DemoPortLock,  # noqa: E402
                     start_demo, install_test_browser, read_capture, peak)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40  # no track ends by itself during the test
SEGMENT = "Neon Drift"  # its tracks alternate between two genres
NAME = 'Night <b>Mix</b> & "Co"'
# The fade-out (0.22 s) and its 60 ms wait, then the next track's signed URL and stream start:
# well under a second on an idle machine, several on a loaded one, and far below the ~37 s the
# excluded track still had to play.
SWITCH_DEADLINE_S = 8.0
MUSIC_PEAK = 0.02


def settings_path(session):
    return os.path.join(session.env["XDG_CONFIG_HOME"], "com.velquist.library", "settings.json")


class Remote:
    def __init__(self, port, token):
        self.base = f"http://127.0.0.1:{port}"
        self.token = token

    def _call(self, path, method="GET"):
        req = urllib.request.Request(self.base + path, method=method, headers={"Authorization": f"Bearer {self.token}"})
        with urllib.request.urlopen(req, timeout=10) as res:
            return res.status, json.loads(res.read())

    def state(self):
        return self._call("/api/state")[1]

    def control(self, action, **query):
        qs = ("?" + urllib.parse.urlencode(query)) if query else ""
        status, body = self._call(f"/api/control/{action}{qs}", method="POST")
        check(status == 200 and body.get("ok") is True, f"{action}: {status} {body}")
        return body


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

        probe = os.path.join(HERE, "probe.js")
        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe, env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        probe_line(app, "catalogue drawn")
        token = s.poll(lambda: json.load(open(settings_path(s)))["control"]["token"], "the control token")
        remote = Remote(port, token)
        s.poll(lambda: SEGMENT in remote.control("segments")["items"], f"{SEGMENT} in the control store")

        remote.control("play-segment", name=SEGMENT)
        st = s.poll(lambda: (lambda x: x if x["track"] and x["playing"] and x["pos"] > 0.5 else None)(remote.state()),
                    "the segment to play", timeout=30)
        genre = st["track"]["genre"]
        expect_music(s, capture, "while the segment plays")

        excluded = probe_line(app, "excluding: (.*)").group(1)
        check(excluded == genre, f"the probe excludes the playing genre ({excluded!r}, playing {genre!r})")
        saved_at = time.monotonic()
        check(probe_line(app, "saved line: (.*)").group(1) == "Saved. Your playlists and favourites stay intact.", "the saved line")
        st = s.poll(lambda: (lambda x: x if x["track"] and x["playing"] and x["track"]["genre"] != genre else None)(remote.state()),
                    f"a track of another genre than {genre!r}", timeout=30, interval=0.05)
        took = time.monotonic() - saved_at
        check(took < SWITCH_DEADLINE_S, f"another genre plays {took:.2f} s after the save (allowed {SWITCH_DEADLINE_S} s)")
        queue = remote.control("queue")["items"]
        check(queue and all(item["genre"] != genre for item in queue), f"the control queue holds no {genre!r}: {queue}")
        expect_music(s, capture, "after the exclusion")

        playing = json.loads(probe_line(app, "custom playing: (.*)").group(1))
        check(playing["name"] == NAME and playing["genre"] == playing["other"], f"the Custom Segment plays: {playing}")
        st = s.poll(lambda: (lambda x: x if x["track"] and x["playing"] and x["track"]["genre"] == playing["other"] else None)(remote.state()),
                    "the Custom Segment's track in /api/state")
        cards = json.loads(probe_line(app, "cards: (.*)").group(1))
        check(len(cards) == 1 and cards[0]["name"] == NAME and not cards[0]["markup"], f"one card, its name as text: {cards}")

        close_by_button(s, app)
        app = s.launch(inject_script=probe, env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(s.dir, "capture2.raw")})
        probe_line(app, "catalogue drawn")
        after = json.loads(probe_line(app, "cards after restart: (.*)").group(1))
        check(after == cards, f"the Custom Segment card after the restart: {after} (before: {cards})")
        globals_after = json.loads(probe_line(app, "global genres after restart: (.*)").group(1))
        check(globals_after == [genre.lower()], f"the genre exclusion after the restart: {globals_after}")
        print(f"filters: ok ({genre!r} excluded, another genre playing after {took:.2f} s; {NAME!r} saved, played and kept)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
