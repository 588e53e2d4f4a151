"""Live Radio with the real program: signed in against the demo service (a linked Twitch account),
Live Radio started through the control API. /api/state must show it live and follow the site's
feed (scripted through the demo's document override: a catalogue song, a segment jingle, a song
outside the catalogue), the desktop's media controls must show the same song, the SDL disk
capture must hold the stream's sound, a vote must reach the demo service, and play-segment must
end Live Radio with the capture following the track."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser, Capture, Remote,  # noqa: E402
                     enable_control, control_token, demo_control, probe_script)

STREAM_PORT = 8020  # the build's live stream address points here
TRACK_SECONDS = 40
FEED_FOLLOW_S = 10


def script_feed(doc):
    check(demo_control("docs", {"path": "/api/nowplaying", "json": doc}).get("ok") is not False,
          "the demo takes the feed document")


def main():
    with DemoPortLock(), DemoPortLock(STREAM_PORT), Session(screen="1280x800x24") as s:
        start_demo(s, TRACK_SECONDS, stream_port=STREAM_PORT)
        install_test_browser(s)

        port = enable_control(s)

        capture_path = os.path.join(s.dir, "capture.raw")
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "..", "mainroad", "probe.js")),
                       env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture_path})
        app.wait_line(rf"\[VLQLibrary\] Overlay server listening on http://127\.0\.0\.1:{port}$")
        app.wait_line(r"\[VLQTEST\] sign-in clicked", timeout=60)
        app.wait_line(r"\[VLQTEST\] catalogue drawn: \d+ cards", timeout=60)
        remote = Remote(port, control_token(s))

        segments = s.poll(lambda: remote.control("segments")["items"], "segment names in the control store")
        song = s.poll(lambda: next((m for m in remote.control("search", query="e")["matches"] if m.get("uuid")), None),
                      "a catalogue song from the control store")
        script_feed({"title": song["title"], "artist": song["artist"], "genre": song["genre"], "uuid": song["uuid"],
                     "segment": song["segment"], "up_next": [], "kind": "track"})

        # play-live: the state is live and shows the feed's song.
        remote.control("play-live")
        s.poll(lambda: (lambda x: x["isLive"] and x["playing"])(remote.state()), "the state to show Live Radio playing")
        s.poll(lambda: remote.state()["track"]["title"] == song["title"],
               f"the state to show the feed's song {song['title']!r}", timeout=FEED_FOLLOW_S)
        check(remote.state()["track"]["artist"] == song["artist"], f"artist: {remote.state()['track']}")
        # The desktop's media controls show the same song; the state has no position for a stream.
        media = lambda: s.tool(["playerctl", "--player", "vlq_library", "metadata", "--format",  # noqa: E731
                                "{{status}}|{{title}}|{{artist}}"], check=False).strip()
        s.poll(lambda: media() == f"Playing|{song['title']}|{song['artist']}",
               "the media controls to show the feed's song", timeout=FEED_FOLLOW_S)
        check(remote.state()["pos"] == 0, f"no position for the live stream: {remote.state()}")
        capture = Capture(s, capture_path)
        s.poll(lambda: os.path.exists(capture_path), "the capture file")
        capture.expect_music("from the live stream")

        # A vote for the song on air reaches the service as that account's vote.
        remote.control("vote", dir="up")
        vote = s.poll(lambda: next((r for r in demo_control("log")["requests"]
                                    if r["method"] == "POST" and r["path"] == "/api/submit/auth/rararod/vote"), None),
                      "the vote at the demo service")
        check(vote["status"] == 200, f"the vote was accepted: {vote}")

        # A segment jingle shows the coming segment; a song outside the catalogue shows the station.
        coming = segments[-1]
        script_feed({"title": "", "artist": "", "genre": "", "uuid": None, "coming_up": coming, "segment": song["segment"],
                     "up_next": [], "kind": "jingle"})
        s.poll(lambda: remote.state()["track"]["title"] == coming, f"the state to show the coming segment {coming!r}",
               timeout=FEED_FOLLOW_S)
        script_feed({"title": "Off The Record", "artist": "Unsigned Hype", "genre": "Live Session",
                     "uuid": "0badc0de-0000-4000-8000-000000000000", "segment": song["segment"], "up_next": [], "kind": "track"})
        st = s.poll(lambda: (lambda x: x if x["track"]["title"] == "Live Radio" else None)(remote.state()),
                    "the state to show the station for a song outside the catalogue", timeout=FEED_FOLLOW_S)
        check(st["track"]["artist"] == "Velquist" and st["isLive"], f"the station: {st}")

        # play-segment ends Live Radio; the state and the capture follow the segment's track.
        remote.control("play-segment", name=segments[0])
        st = s.poll(lambda: (lambda x: x if not x["isLive"] and x["track"] and x["track"]["title"] != "Live Radio"
                             and x["playing"] and x["pos"] > 0.5 else None)(remote.state()),
                    "the state to show the segment's track playing", timeout=30)
        check(st["dur"] > 0, f"a track with a duration: {st}")
        capture.skip_to_end()
        capture.expect_music("on the segment's track")
        print(f"live radio: ok (song {song['title']!r}, jingle {coming!r}, then {st['track']['title']!r})")


if __name__ == "__main__":
    run(main)
