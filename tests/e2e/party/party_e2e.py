"""Listening party with the real program as the host and a Chromium player as the listener, both
against the demo service's relay: the program starts a party from its dialog (the injected probe
reports the code), plays a segment through the control API, and the listener (listener.js, the
player page with the test bridge, signed in with another demo account) joins with the code,
starts the host's track near the host's position and follows the host's pause."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (close_by_button, Session, check, run, DemoPortLock, DEMO_PORT, start_demo,  # noqa: E402
                     install_test_browser, Process, SOURCE_DIR, Remote, enable_control, control_token, demo_state,
                     probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = f"http://127.0.0.1:{DEMO_PORT}"


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 60)
        install_test_browser(s)
        port = enable_control(s)

        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")))
        app.wait_line(r"\[VLQTEST\] catalogue drawn", timeout=90)
        code = app.wait_line(r"\[VLQTEST\] party code: ([A-Z2-9]{6})").group(1)
        remote = Remote(port, control_token(s))
        name = s.poll(lambda: remote.control("segments")["items"], "segment names")[0]
        remote.control("play-segment", name=name)
        host_uuid = app.wait_line(r"\[VLQTEST\] host playing: ([0-9a-f-]{36})", timeout=30).group(1)
        s.poll(lambda: remote.state()["pos"] > 5, "the host 5 s into its track", timeout=30, interval=0.2)

        listener = Process(["node", os.path.join(HERE, "listener.js"), f"{DEMO}/api/submit", code],
                           dict(s.env, VLQ_SOURCE_DIR=SOURCE_DIR), "listener")
        s.apps.append(listener)
        listener.wait_line(r"^\[listener\] joined", timeout=90)
        m = listener.wait_line(r"^\[listener\] playing ([0-9a-f-]{36}) from ([\d.]+) s", timeout=30)
        host_pos = remote.state()["pos"]
        # The host's track, or its next one when it moved on while the listener started.
        app.wait_line(r"\[VLQTEST\] host playing: " + re.escape(m.group(1)), timeout=10, start=0)
        check(2.0 < float(m.group(2)) <= host_pos + 1.0,
              f"the listener starts where the host is ({m.group(2)} s; host now at {host_pos} s)")
        host_uuid = m.group(1)
        relayed = next(p for p in demo_state()["party"]["parties"] if p["code"] == code)["lastPlay"]
        check(relayed["type"] == "play" and relayed["track"]["uuid"] == host_uuid and relayed["track"]["url"] == "",
              f"the relayed play names the track and carries no signed URL: {relayed}")

        remote.control("pause")
        listener.wait_line(r"^\[listener\] paused$", timeout=30)
        check(not remote.state()["playing"], "the host is paused")
        listener.stop()
        close_by_button(s, app)
        print(f"party: ok (listener joined {code}, played {host_uuid} from {m.group(2)} s, followed the pause)")


if __name__ == "__main__":
    run(main)
