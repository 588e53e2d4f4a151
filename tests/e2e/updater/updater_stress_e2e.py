"""Replies to the page under stress, in the real window: update checks and downloads ended by
their own small time-outs while the demo service stalls, many at once; a check the page waits for
in silence for longer than WebKit keeps its script-message context alive; a reload while calls are
in flight. Every call settles once, the page keeps working, and the program never crashes.

Holds the machine-wide lock on the demo service's fixed port (CTest also serialises it by
RESOURCE_LOCK)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import Session, check, run, DemoPortLock, start_demo, demo_control, probe_script  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = "/api/submit/rararod/latest.json"


def main():
    with DemoPortLock(), Session() as s:
        start_demo(s, 5)
        demo_control("update", {"version": "1.1.1", "package": "script"})
        demo_control("faults", {"match": MANIFEST, "mode": "stall", "times": 12})
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "stress_probe.js"), name="stress_probe.js"))
        m = app.wait_line(r"\[VLQTEST\] short checks: (.*)", timeout=60)
        check(m.group(1) == "12/12", f"short checks ended by their time-outs: {m.group(1)}")

        app.wait_line(r"\[VLQTEST\] ready for downloads")
        demo_control("faults", {"match": "/updates/*", "mode": "stall"})
        m = app.wait_line(r"\[VLQTEST\] timed-out downloads: (.*)", timeout=60)
        check(m.group(1) == "6/6", f"downloads ended by their time-outs: {m.group(1)}")

        app.wait_line(r"\[VLQTEST\] ready for the quiet check")
        demo_control("faults", {"match": MANIFEST, "mode": "stall"})
        m = app.wait_line(r"\[VLQTEST\] quiet check: (.*)", timeout=60)
        check(m.group(1).startswith("error: error sending request for url ("), f"the quiet check: {m.group(1)}")
        m = app.wait_line(r"\[VLQTEST\] then: (.*)")
        check(m.group(1) == "ok", f"the bridge after the quiet check: {m.group(1)}")

        app.wait_line(r"\[VLQTEST\] reloaded", timeout=60)
        m = app.wait_line(r"\[VLQTEST\] after reload: (.*)", timeout=60)
        check(m.group(1).startswith("error: "), f"a check after the reload: {m.group(1)}")
        check(app.proc.poll() is None, f"the program runs on (exit code {app.proc.poll()})")
        app.stop()
        print("updater stress e2e: ok")


if __name__ == "__main__":
    run(main)
