"""Telemetry with the real program and the demo service: after sign-in a segment plays for 20 s
and Next is pressed; the demo then holds session, play, progress, skip (next) and the next play
for the signed-in account, each id once. While the events endpoint answers 503 the program is
closed by its close button; started again with the service recovered, the app_closed stop
arrives once."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (close_by_button, Session, check, run, DemoPortLock, start_demo, install_test_browser,  # noqa: E402
                     Remote, enable_control, control_token, demo_control, demo_state, probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
ACCOUNT = "twitch:demo-twitch-1001"


def events():
    return [e["event"] for e in demo_state()["events"] if e["account"] == ACCOUNT]


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 40)
        install_test_browser(s)
        port = enable_control(s)
        env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(s.dir, "capture.raw")}
        probe = probe_script(s, os.path.join(HERE, "probe.js"))

        app = s.launch(inject_script=probe, env=env)
        app.wait_line(r"\[VLQTEST\] catalogue drawn", timeout=90)
        remote = Remote(port, control_token(s))
        name = s.poll(lambda: remote.control("segments")["items"], "segment names")[0]
        remote.control("play-segment", name=name)
        first = s.poll(lambda: (lambda x: x["track"]["title"] if x["track"] and x["playing"] and x["pos"] > 0.5 else None)(
            remote.state()), "the first track playing", timeout=30)
        s.poll(lambda: remote.state()["pos"] > 20, "20 s of the first track", timeout=40, interval=0.5)
        remote.control("next")
        s.poll(lambda: (lambda x: x["track"] and x["track"]["title"] != first and x["playing"])(remote.state()),
               "the next track playing", timeout=30)

        # The outbox flushes every 15 s; wait for the second play to arrive.
        def delivered():
            got = events()
            kinds = [e["t"] for e in got]
            return got if kinds.count("play") >= 2 and "skip" in kinds else None
        got = s.poll(delivered, "the plays, progress and skip at the demo service", timeout=60, interval=0.5)
        kinds = [e["t"] for e in got]
        for kind in ("session", "play", "progress", "skip"):
            check(kind in kinds, f"{kind} arrived: {kinds}")
        skip = next(e for e in got if e["t"] == "skip")
        check(skip["reason"] == "next", f"skip reason: {skip}")
        plays = [e for e in got if e["t"] == "play"]
        check(plays[0]["play_id"] == skip["play_id"] and plays[1]["play_id"] != skip["play_id"],
              f"the skip ends the first play: {plays} {skip}")
        ids = [e["id"] for e in got]
        check(len(ids) == len(set(ids)), f"each id once: {ids}")
        progress = [e for e in got if e["t"] == "progress" and e["play_id"] == skip["play_id"]]
        check(progress and all(0 < p["heard"] <= p["pos"] + 0.5 for p in progress), f"progress with heard time: {progress}")
        check(skip["heard"] > 15 and skip["pos"] >= skip["heard"] - 0.5, f"the skip counts what was heard: {skip}")

        # The service fails; the close's stop waits in page storage for the next run.
        demo_control("faults", {"match": "/api/submit/auth/rararod/events", "method": "POST", "mode": "status", "status": 503})
        before = len(events())
        close_by_button(s, app)
        check(len(events()) == before, "nothing was delivered while the service failed")
        demo_control("faults", method="DELETE")

        app = s.launch(inject_script=probe, env=env)
        app.wait_line(r"\[VLQTEST\] catalogue drawn", timeout=90)
        stops = s.poll(lambda: [e for e in events() if e["t"] == "stop" and e.get("reason") == "app_closed"] or None,
                       "the app_closed stop after the restart", timeout=60, interval=0.5)
        check(len(stops) == 1, f"one app_closed stop: {stops}")
        ids = [e["id"] for e in events()]
        check(len(ids) == len(set(ids)), "each id once after the restart")
        close_by_button(s, app)
        print(f"telemetry: ok ({len(ids)} events)")


if __name__ == "__main__":
    run(main)
