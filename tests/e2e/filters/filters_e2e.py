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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (close_by_button, Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     Capture, Remote, enable_control, control_token, probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40  # no track ends by itself during the test
SEGMENT = "Neon Drift"  # its tracks alternate between two genres
NAME = 'Night <b>Mix</b> & "Co"'
# The fade-out (0.22 s) and its 60 ms wait, then the next track's signed URL and stream start:
# well under a second on an idle machine, several on a loaded one, and far below the ~37 s the
# excluded track still had to play.
SWITCH_DEADLINE_S = 8.0


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)
        port = enable_control(s)

        probe = probe_script(s, os.path.join(HERE, "probe.js"))
        capture = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe, env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
        probe_line(app, r"catalogue drawn: \d+ cards")
        remote = Remote(port, control_token(s))
        music = Capture(s, capture)
        s.poll(lambda: SEGMENT in remote.control("segments")["items"], f"{SEGMENT} in the control store")

        remote.control("play-segment", name=SEGMENT)
        st = s.poll(lambda: (lambda x: x if x["track"] and x["playing"] and x["pos"] > 0.5 else None)(remote.state()),
                    "the segment to play", timeout=30)
        genre = st["track"]["genre"]
        music.skip_to_end()
        music.expect_music("while the segment plays")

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
        music.skip_to_end()
        music.expect_music("after the exclusion")

        playing = json.loads(probe_line(app, "custom playing: (.*)").group(1))
        check(playing["name"] == NAME and playing["genre"] == playing["other"], f"the Custom Segment plays: {playing}")
        st = s.poll(lambda: (lambda x: x if x["track"] and x["playing"] and x["track"]["genre"] == playing["other"] else None)(remote.state()),
                    "the Custom Segment's track in /api/state")
        cards = json.loads(probe_line(app, "cards: (.*)").group(1))
        check(len(cards) == 1 and cards[0]["name"] == NAME and not cards[0]["markup"], f"one card, its name as text: {cards}")

        close_by_button(s, app)
        app = s.launch(inject_script=probe, env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(s.dir, "capture2.raw")})
        probe_line(app, r"catalogue drawn: \d+ cards")
        after = json.loads(probe_line(app, "cards after restart: (.*)").group(1))
        check(after == cards, f"the Custom Segment card after the restart: {after} (before: {cards})")
        globals_after = json.loads(probe_line(app, "global genres after restart: (.*)").group(1))
        check(globals_after == [genre.lower()], f"the genre exclusion after the restart: {globals_after}")
        print(f"filters: ok ({genre!r} excluded, another genre playing after {took:.2f} s; {NAME!r} saved, played and kept)")


if __name__ == "__main__":
    run(main)
