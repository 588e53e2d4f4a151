"""The Halloween segment with the real program and the demo service: closed by default, the
segment has no card; once the service opens the event (through its control endpoint) the card
appears by the page's next gate check, and once the service closes it the card goes away."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser, demo_control,  # noqa: E402
                     probe_script)

HERE = os.path.dirname(os.path.abspath(__file__))
# The gate asks the service every 15 s; the answer and the redraw take a moment more.
OPEN_WITHIN_S = 15 + 1.5
CLOSE_WITHIN_S = 60


def set_halloween(value):
    body = demo_control("config", {"halloween": value})
    check(body.get("ok") is True, f"control: {body}")
    return body["config"]["halloween"]


def main():
    with DemoPortLock(), Session(screen="1280x800x24") as s:
        start_demo(s, 20)
        install_test_browser(s)
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")))
        app.wait_line(r"\[VLQTEST\] sign-in clicked", timeout=90)
        app.wait_line(r"\[VLQTEST\] catalogue drawn: \d+ cards", timeout=90)
        m = app.wait_line(r"\[VLQTEST\] Halloween segment in the catalogue: (\w+)", timeout=10)
        check(m.group(1) == "true", "the catalogue holds the Halloween segment")
        app.wait_line(r"\[VLQTEST\] halloween card: false", timeout=10)

        mark = len(app.lines)
        opened_at = time.monotonic()
        check(set_halloween({"opensInMs": 0, "closesInMs": 3600 * 1000})["open"] is True, "the event is open")
        app.wait_line(r"\[VLQTEST\] halloween card: true", timeout=OPEN_WITHIN_S, start=mark)
        took_open = time.monotonic() - opened_at

        mark = len(app.lines)
        closed_at = time.monotonic()
        check(set_halloween(None)["open"] is False, "the event is closed")
        app.wait_line(r"\[VLQTEST\] halloween card: false", timeout=CLOSE_WITHIN_S, start=mark)
        took_close = time.monotonic() - closed_at
        print(f"halloween e2e: ok (card shown {took_open:.1f} s after the opening, gone {took_close:.1f} s after the closing)")


if __name__ == "__main__":
    run(main)
