"""Quitting without the window's close button: the program, host of a listening party, is quit by
SIGTERM and then by its tray menu's "Quit" (called over the menu's D-Bus interface, as a tray host
does). The page is asked to close first, as by the close button, so the relay learns at once that
the party ended instead of keeping it for a dropped host's grace period. A page that holds its
close request forever does not hold the quit."""
import os
import re
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import (Session, check, run, DemoPortLock, start_demo, install_test_browser, demo_state,  # noqa: E402
                     probe_script, probe_line)

HERE = os.path.dirname(os.path.abspath(__file__))


def party(code):
    return next((p for p in demo_state()["party"]["parties"] if p["code"] == code), None)


def send_sigterm(s, app):
    os.kill(app.proc.pid, signal.SIGTERM)


def choose_tray_quit(s, app):
    """Chooses "Quit" in the tray icon's menu the way a tray host does: the menu's D-Bus Event."""
    def gdbus(*args):
        return s.tool(["gdbus", "call", "--session", *args])
    owner = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.GetNameOwner", "com.velquist.library")
    name = re.search(r"'([^']+)'", owner).group(1)
    tree = s.tool(["gdbus", "introspect", "--session", "--dest", name, "--object-path", "/", "--recurse", "--only-properties"])
    menu = next(p for p in re.findall(r"node (/\S*)", tree) if p.endswith("/Menu"))
    layout = gdbus("--dest", name, "--object-path", menu, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
    item = next(i for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout) if label == "Quit")
    gdbus("--dest", name, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "uint32 0")


def main():
    with DemoPortLock(), Session(window_manager=True, screen="1280x800x24") as s:
        start_demo(s, 60)
        install_test_browser(s)

        # The second run signs in with the session the first one stored.
        for how, quit in (("SIGTERM", send_sigterm), ("the tray's Quit", choose_tray_quit)):
            app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "probe.js")))
            code = probe_line(app, r"party code: ([A-Z2-9]{6})", timeout=180).group(1)
            check((party(code) or {}).get("host"), f"the relay holds the hosted party {code}: {party(code)}")
            quit(s, app)
            check(app.wait_exit() == 0, f"{how} ended the program with code 0")
            # A host that only dropped its connection would leave the party standing for two minutes.
            s.poll(lambda: party(code) is None, f"the relay to end party {code} after {how}", timeout=10)

        # A page whose close handler never settles.
        app = s.launch(inject_script=probe_script(s, os.path.join(HERE, "quit_probe.js"), name="quit-probe.js"))
        probe_line(app, r"holding close requests")
        os.kill(app.proc.pid, signal.SIGINT)
        probe_line(app, r"close request held", timeout=30)
        check(app.wait_exit(timeout=30) == 0, "SIGINT ended the program with code 0")
        print("quit: ok (SIGTERM and the tray's Quit ended the hosted party; a held close request did not hold SIGINT)")


if __name__ == "__main__":
    run(main)
