"""The settings dialog in the real program, signed in against the demo service: the cog opens it;
the crossfade slider reaches settings.json within a second; an overlay profile is named through
the web view's own prompt; REGEN, confirmed at the web view's own question by a key press, puts
a new token into settings.json that the control API alone accepts and that no later save
replaces; a new display name shows in the player bar; after a restart the dialog shows the
crossfade and the player bar the name; log-out signs out at the service and brings the sign-in
screen back."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, TestFailure, check, run, DemoPortLock, start_demo, install_test_browser, Remote,  # noqa: E402
                     enable_control, control_token, read_settings, demo_control, probe_script, check_probe)

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "Renamed Listener"
PROFILE = "Night show"


def probe(session, mode):
    return probe_script(session, os.path.join(HERE, "dialog_probe.js"), name=f"probe-{mode}.js", PROBE_MODE=mode,
                        PROBE_NAME=NAME)


def answer_question(session, app, what, done, typed=None):
    """Answers the web view's own question (confirm or prompt) with key presses: the probe
    reports just before it asks; the keys are pressed again until the probe reports `done`."""
    app.wait_line(rf"\[VLQTEST\] asking: {what}$", timeout=60)
    window = session.find_window("^Velquist Vuzaroz$")[0]
    session.tool(["xdotool", "windowactivate", "--sync", window], check=False)
    for attempt in range(6):
        time.sleep(1.0)  # the question appears 300 ms after the report
        if typed:
            session.tool(["xdotool", "type", "--delay", "30", typed])
        session.tool(["xdotool", "key", "Return"])
        try:
            return app.wait_line(done, timeout=8)
        except TestFailure:
            if attempt == 5:
                raise


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        demo = start_demo(s, 40)
        install_test_browser(s)
        port = enable_control(s)

        app = s.launch(inject_script=probe(s, "first"))
        app.wait_line(rf"\[VLQLibrary\] Overlay server listening on http://127\.0\.0\.1:{port}$")
        old_token = control_token(s)

        app.wait_line(r"\[VLQTEST\] dialog open", timeout=90)
        app.wait_line(rf"\[VLQTEST\] status: Running on {port}$")
        app.wait_line(r"\[VLQTEST\] crossfade set")
        set_at = time.monotonic()
        s.poll(lambda: ((read_settings(s) or {}).get("audio") or {}).get("crossfade_duration") == 7.5,
               "the crossfade in settings.json", timeout=10)
        took = time.monotonic() - set_at
        check(took < 1.0 or os.environ.get("VLQ_E2E_SLOW"), f"the crossfade reached the file after {took:.2f} s")

        answer_question(s, app, "profile name", rf"\[VLQTEST\] profile saved: {PROFILE}$", typed=PROFILE)
        s.poll(lambda: any(p.get("name") == PROFILE and p.get("overlay") == "ticker"
                           for p in (read_settings(s) or {}).get("profiles", [])), "the profile in settings.json")

        answer_question(s, app, "regen", r"\[VLQTEST\] token regenerated")
        new_token = s.poll(lambda: (lambda t: t if t and t != old_token else None)(
            ((read_settings(s) or {}).get("control") or {}).get("token")), "the new token in settings.json")
        check(len(new_token) == 32, "a 32-character token")
        check(Remote(port, new_token).status("/api/control/state") == 200, "the control API takes the new token")
        check(Remote(port, old_token).status("/api/control/state") == 401, "the control API refuses the old token")
        time.sleep(1.0)  # a save still pending would land within this second
        check(read_settings(s)["control"]["token"] == new_token, "the file still holds the new token a second later")
        check(read_settings(s)["audio"]["crossfade_duration"] == 7.5, "the crossfade kept")

        app.wait_line(rf"\[VLQTEST\] player bar: {NAME}$")
        app.stop()

        app = s.launch(inject_script=probe(s, "second"))
        app.wait_line(rf"\[VLQTEST\] player bar: {NAME}$", timeout=90)
        app.wait_line(r"\[VLQTEST\] crossfade: 7\.5s$")
        check(read_settings(s)["control"]["token"] == new_token, "the token survived the restart")
        app.wait_line(r"\[VLQTEST\] logging out")
        app.wait_line(r"\[VLQTEST\] sign-in screen: shown$", timeout=60)
        log = demo_control("log")["requests"]
        signouts = [r for r in log if r["method"] == "POST" and r["path"].endswith("/auth/rararod/signout")]
        check(len(signouts) == 1, f"one sign-out request at the service, saw {len(signouts)}")
        check_probe(app)
        del demo
    print("settings dialog end to end: ok")


if __name__ == "__main__":
    run(main)
