"""The main road with the real program: sign-in through the system browser against the demo
service, then the player driven only through the control API with the token from settings.json
(play-segment, pause, play, next, volume). /api/state and the WebSocket feed must follow, the SDL
disk capture must hold music while playing and silence while paused, the settings must survive a
restart, and a screenshot of the window is kept in tests/artifacts/."""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (close_by_button, Session, Process, TestFailure, check, run, SOURCE_DIR, LIB_DIR, DemoPortLock,  # noqa: E402
                     start_demo, install_test_browser, Capture, Remote, enable_control, control_token, read_settings,
                     probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK_SECONDS = 40  # long enough that no track ends by itself during the test


def ws_messages(feed, kind, start=0):
    out = []
    for _, text in feed.lines[start:]:
        if text.startswith("[ws] {"):
            msg = json.loads(text[5:])
            if msg.get("type") == kind:
                out.append(msg)
    return out


def wait_ws(feed, kind, predicate, what, start=0, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        for msg in ws_messages(feed, kind, start):
            if predicate(msg):
                return msg
        if time.monotonic() > deadline:
            raise TestFailure(f"no {kind} message on the feed {what}; last lines:\n" +
                              "\n".join(t for _, t in feed.lines[-20:]))
        feed._drain(0.2)


def launch(session, capture_path):
    return session.launch(inject_script=probe_script(session, os.path.join(HERE, "probe.js")),
                          env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture_path})


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS)
        install_test_browser(s)

        # Overlay server and control API on a free port; the program makes the token itself.
        port = enable_control(s)

        capture_path = os.path.join(s.dir, "capture.raw")
        app = launch(s, capture_path)
        app.wait_line(rf"\[VLQLibrary\] Overlay server listening on http://127\.0\.0\.1:{port}$")
        app.wait_line(r"\[VLQTEST\] sign-in clicked", timeout=60)
        app.wait_line(r"\[VLQTEST\] catalogue drawn: \d+ cards", timeout=60)
        token = control_token(s)
        check(re.fullmatch(r"[0-9a-f]{32}", token), f"token {token!r}")
        remote = Remote(port, token)

        feed = Process(["node", os.path.join(LIB_DIR, "ws-feed.js"), str(port)],
                       dict(s.env, VLQ_SOURCE_DIR=SOURCE_DIR), "ws")
        s.apps.append(feed)
        snap = json.loads(feed.wait_line(r"^\[ws\] (\{\"type\":\"snapshot\".*)").group(1))["snapshot"]
        check(snap["track"] is None and snap["playing"] is False, f"nothing plays yet: {snap}")

        # play-segment: the segment names come from the page's control store.
        segments = s.poll(lambda: remote.control("segments")["items"], "segment names in the control store")
        name = segments[0]
        mark = len(feed.lines)
        remote.control("play-segment", name=f"  {name.upper()} ")
        st = s.poll(lambda: (lambda x: x if x["track"] and x["playing"] and x["pos"] > 0.5 else None)(remote.state()),
                    "the state to show the segment's track playing", timeout=30)
        first_title = st["track"]["title"]
        check(st["track"]["duration"] == TRACK_SECONDS and st["dur"] > 0, f"track and duration: {st}")
        check(st["track"]["segment"] is not None, "a catalogue segment carries its palette")
        queue = remote.control("queue")["items"]
        check(queue and queue[0]["title"] == first_title, f"the control queue starts with the playing track: {queue}")
        wait_ws(feed, "track", lambda m: m["track"]["title"] == first_title, "for the first track", mark)
        wait_ws(feed, "play_state", lambda m: m["playing"] is True, "for playing", mark)
        wait_ws(feed, "progress", lambda m: m["pos"] > 0.5, "with the position", mark)
        capture = Capture(s, capture_path)
        s.poll(lambda: os.path.exists(capture_path), "the capture file")
        capture.expect_music("while the first track plays")

        # pause: the state and the feed say paused, the position stops, the output falls silent.
        mark = len(feed.lines)
        remote.control("pause")
        s.poll(lambda: remote.state()["playing"] is False, "the state to show paused")
        wait_ws(feed, "play_state", lambda m: m["playing"] is False, "for paused", mark)
        capture.expect_silence("while paused")
        held = remote.state()["pos"]
        capture.expect_silence("while paused (second look)", hold_s=1.0)
        check(abs(remote.state()["pos"] - held) < 0.05, "the position holds while paused")

        # play: music again, the position moves on from where it stood.
        mark = len(feed.lines)
        remote.control("play")
        s.poll(lambda: remote.state()["playing"] is True, "the state to show playing again")
        wait_ws(feed, "play_state", lambda m: m["playing"] is True, "for playing again", mark)
        capture.skip_to_end()
        capture.expect_music("after play")
        s.poll(lambda: remote.state()["pos"] > held + 0.5, "the position to move on after play")

        # next: another track, announced on the feed when its audio starts.
        mark = len(feed.lines)
        remote.control("next")
        st = s.poll(lambda: (lambda x: x if x["track"] and x["track"]["title"] != first_title else None)(remote.state()),
                    "the state to show the next track")
        second_title = st["track"]["title"]
        wait_ws(feed, "track", lambda m: m["track"] and m["track"]["title"] == second_title, "for the next track", mark)
        s.poll(lambda: (lambda x: x["playing"] and x["track"]["title"] == second_title and 0.2 < x["pos"] < 10)(remote.state()),
               "the next track to play from its start")
        capture.skip_to_end()
        capture.expect_music("on the next track")

        # volume: level 50 reaches the state and the feed as 0.5, not muted.
        mark = len(feed.lines)
        body = remote.control("volume", level="50")
        check(body["level"] == 0.5, f"volume answer {body}")
        s.poll(lambda: (lambda x: x["volume"] == 0.5 and x["muted"] is False)(remote.state()), "volume 0.5 in the state")
        wait_ws(feed, "volume", lambda m: m["volume"] == 0.5 and m["muted"] is False, "for volume 0.5", mark)

        shot = s.window_screenshot("mainroad-window.png", os.path.join(SOURCE_DIR, "tests", "artifacts"))
        before = read_settings(s)

        # Restart: the settings file is kept and the same port and token answer, and the stored
        # session carries over: the probe presses a provider only when no session is stored, so a
        # sign-in click after the restart means the session was lost.
        feed.stop()
        close_by_button(s, app)
        check(read_settings(s) == before, "settings.json unchanged by the run and the close")
        app = launch(s, os.path.join(s.dir, "capture2.raw"))
        app.wait_line(rf"\[VLQLibrary\] Overlay server listening on http://127\.0\.0\.1:{port}$")
        app.wait_line(r"\[VLQTEST\] catalogue drawn: \d+ cards", timeout=60)
        check(not app.matching(r"\[VLQTEST\] sign-in clicked"), "no second sign-in after the restart")
        check(read_settings(s)["control"]["token"] == token, "the token survived the restart")
        s.poll(lambda: remote.control("segments")["items"] == segments,
               f"the control store after the restart to offer {segments} (it offers {remote.control('segments')['items']})")
        st = remote.state()
        check(st["track"] is None and st["playing"] is False, f"a fresh start plays nothing: {st}")
        print(f"main road: ok (tracks {first_title!r} then {second_title!r}; screenshot {shot})")


if __name__ == "__main__":
    run(main)
