"""Quitting without the window's close button: the program (host of a listening party) gets
SIGTERM, which quits it as the tray's Quit does. The page is asked to close first, as by the close
button, so the relay learns at once that the party ended instead of keeping it for a dropped
host's grace period. A page that holds its close request forever does not hold the quit."""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser, demo_state,  # noqa: E402
                     probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))


def party(code):
    return next((p for p in demo_state()["party"]["parties"] if p["code"] == code), None)


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 60)
        install_test_browser(s)

        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")))
        code = probe_line(app, r"party code: ([A-Z2-9]{6})", timeout=180).group(1)
        check((party(code) or {}).get("host"), f"the relay holds the hosted party {code}: {party(code)}")
        os.kill(app.proc.pid, signal.SIGTERM)
        check(app.wait_exit() == 0, "SIGTERM ended the program with code 0")
        # A host that only dropped its connection would leave the party standing for two minutes.
        s.poll(lambda: party(code) is None, f"the relay to end party {code}", timeout=10)

        # A page whose close handler never settles.
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "quit_probe.js"), name="quit-probe.js"))
        probe_line(app, r"holding close requests")
        os.kill(app.proc.pid, signal.SIGINT)
        probe_line(app, r"close request held", timeout=30)
        check(app.wait_exit(timeout=30) == 0, "SIGINT ended the program with code 0")
        print(f"quit: ok (party {code} ended by SIGTERM; a held close request did not hold SIGINT)")


if __name__ == "__main__":
    run(main)
