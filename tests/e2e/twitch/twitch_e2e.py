"""The Twitch stream-title tag in the real program against the demo service's Twitch stand-in:
Settings → Twitch, the announce box and the tag box ticked; the test browser, as the desktop's
default web browser, opens the activation address (the stand-in approves on that GET) and the
tab says "Connected as …"; with the stand-in channel live and a segment playing, the title gains
the tag and the go-live notice arrives once; unticking the box gives the title back."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser, demo_control,  # noqa: E402
                     demo_state, probe_script, check_probe)

HERE = os.path.dirname(os.path.abspath(__file__))
TAG = " | Music by @Velquist"


def twitch_state():
    return demo_state()["twitch"]


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        demo = start_demo(s, 40)
        install_test_browser(s)
        original = twitch_state()["title"]
        demo_control("twitch", {"live": True})

        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "twitch_probe.js")))
        app.wait_line(r"\[VLQTEST\] connection before: Not connected$", timeout=90)
        app.wait_line(r"\[VLQTEST\] announce ticked: true$")
        app.wait_line(r"\[VLQTEST\] connection: Connected as \S+$", timeout=90)
        app.wait_line(r"\[VLQTEST\] segment clicked")
        app.wait_line(r"\[VLQTEST\] tag status: Tag added to your title$", timeout=120)
        check(original + TAG in twitch_state()["titles"], f"the stand-in's title gained the tag: {twitch_state()}")
        s.poll(lambda: twitch_state()["golive"] == 1, "one go-live notice", timeout=20)

        app.wait_line(r"\[VLQTEST\] tag box unticked: true$")
        state = s.poll(lambda: (lambda t: t if t["title"] == original else None)(twitch_state()),
                       "the title back as it was", timeout=30)
        check(state["golive"] == 1, f"still one go-live notice: {state}")
        check_probe(app)
        refused = app.matching(r"URL not allowed")
        check(not refused, f"no Twitch request refused: {refused}")
        del demo
    print("twitch tag end to end: ok")


if __name__ == "__main__":
    run(main)
