"""The updater end to end: the real program and the demo service offering 1.1.1 as a zipped
script. A probe in the page checks, downloads (Started, Progress, Finished) and installs: the
program ends with exit code 0 and the demo installer records "/P /R /UPDATE /ARGS". With a
package changed after signing, the download is refused and the program runs on.

The build points the updater at the demo service on 127.0.0.1:8787, so this test holds the
machine-wide lock on that port (CTest also serialises it by RESOURCE_LOCK)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import Session, check, run, DemoPortLock, start_demo, demo_control, probe_script  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def probe(session, mode):
    return probe_script(session, os.path.join(HERE, "probe.js"), name=f"probe-{mode}.js", PROBE_MODE=mode)


def main():
    with DemoPortLock(), Session() as s:
        start_demo(s, 5)
        state_dir = os.path.join(s.dir, "demo", "state")
        installer_log = os.path.join(state_dir, "installer.log")

        # A package changed after signing: refused, and the program runs on.
        demo_control("update", {"version": "1.1.1", "package": "zip", "tamper": True})
        app = s.launch(inject_script=probe(s, "refused"))
        app.wait_line(r"\[VLQTEST\] frozen: true")
        app.wait_line(r"\[VLQTEST\] check: 1\.1\.1")
        m = app.wait_line(r"\[VLQTEST\] events: (.*)")
        check(m.group(1).startswith("Started,Progress") and m.group(1).endswith("Finished"), f"events: {m.group(1)}")
        app.wait_line(r"\[VLQTEST\] download failed: The signature verification failed")
        app.wait_line(r"\[VLQTEST\] still running: 1\.1\.1")
        check(app.proc.poll() is None, "the program runs on after a refused package")
        app.stop()

        # The signed package: downloaded, verified and installed; the program ends with 0.
        demo_control("update", {"version": "1.1.1", "package": "zip"})
        app = s.launch(inject_script=probe(s, "install"))
        app.wait_line(r"\[VLQTEST\] check: 1\.1\.1")
        m = app.wait_line(r"\[VLQTEST\] events: (.*)")
        check(m.group(1) in ("Started,Progress,Finished",), f"events: {m.group(1)}")
        app.wait_line(r"\[VLQTEST\] installing")
        code = app.wait_exit()
        check(code == 0, f"the program ends with exit code 0 after starting the installer (got {code})")
        check(not app.matching(r"\[VLQTEST\] install returned"), "install does not return")
        s.poll(lambda: os.path.exists(installer_log) and os.path.getsize(installer_log) > 0, "the demo installer's log")
        with open(installer_log, encoding="utf-8") as f:
            logged = f.read()
        check(logged.strip() == "/P /R /UPDATE /ARGS", f"installer.log: {logged!r}")
        print("updater e2e: ok")


if __name__ == "__main__":
    run(main)
