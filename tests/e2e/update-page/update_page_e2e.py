"""The update flow in the page with the real program and the demo service offering 1.1.1 as a
zipped script: after sign-in the three update indicators appear; "Update Available" opens
Settings → Update with "Update available: v1.1.1" and "Install update"; installing shows the
progress texts and hands over to the installer (the program ends with 0 and the demo installer
records "/P /R /UPDATE /ARGS"); after a restart on the old version the support report says the
expected version has not started."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser, demo_control,  # noqa: E402
                     probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
NOT_STARTED = ("The expected version has not started. The installer may have been cancelled, or an older "
               "installation was opened.")


def probe(session, mode):
    return probe_script(session, os.path.join(HERE, "probe.js"), name=f"probe-{mode}.js", PROBE_MODE=mode)


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 5)
        install_test_browser(s)
        installer_log = os.path.join(s.dir, "demo", "state", "installer.log")
        demo_control("update", {"version": "1.1.1", "package": "zip", "notes": "Fixes <b>things</b>"})

        app = s.launch(inject_script=probe(s, "install"))
        app.wait_line(r"\[VLQTEST\] indicators shown", timeout=120)
        m = app.wait_line(r"\[VLQTEST\] tab: (.*)$")
        check(m.group(1) == "Update available: v1.1.1", f"the tab's offer: {m.group(1)!r}")
        app.wait_line(r"\[VLQTEST\] msg: Downloading…")
        app.wait_line(r"\[VLQTEST\] msg: Download complete\. Verifying the update\.\.\.")
        app.wait_line(r"\[VLQTEST\] msg: Opening the installer\. The app will close while the installer updates it\.")
        code = app.wait_exit()
        check(code == 0, f"the program ends with exit code 0 after starting the installer (got {code})")
        s.poll(lambda: os.path.exists(installer_log) and os.path.getsize(installer_log) > 0, "the demo installer's log")
        with open(installer_log, encoding="utf-8") as f:
            check(f.read().strip() == "/P /R /UPDATE /ARGS", "the installer's arguments")

        # The demo installer installs nothing: the next start still runs 1.1.0.
        demo_control("update", {"version": None})
        app = s.launch(inject_script=probe(s, "report"))
        expected = app.wait_line(r"\[VLQTEST\] support: Expected update: (.*)$", timeout=120).group(1)
        check(expected == "1.1.1", f"expected update: {expected!r}")
        stage = app.wait_line(r"\[VLQTEST\] support: Last update stage: (.*)$").group(1)
        check(stage == "not-confirmed", f"last update stage: {stage!r}")
        error = app.wait_line(r"\[VLQTEST\] support: Last update error: (.*)$").group(1)
        check(error == NOT_STARTED, f"last update error: {error!r}")
        check(not app.matching(r"\[VLQTEST\] sign-in clicked"), "the restart kept the session")
        app.stop()
        print("update page e2e: ok")


if __name__ == "__main__":
    run(main)
