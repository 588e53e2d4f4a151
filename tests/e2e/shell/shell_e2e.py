"""End-to-end tests of the application shell with the real binary (see ../vlq_e2e.py).

    shell_e2e.py main        window, bridge, events, CSP, loopback frame, second launches, close
    shell_e2e.py first_link  a "vlq:" link given to the first launch
    shell_e2e.py dialogs     the page's confirm and prompt boxes carry the program's name
    shell_e2e.py no_display  no display: exit code 101
"""
import http.server
import json
import os
import re
import secrets
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import DEADLINE_S, Session, TestFailure, check  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STARTED = r"^\[VLQLibrary v1\.0\.11\] Started - audio via SDL2/.*, MPRIS \+ control API up$"

# A page of another origin (loopback) that tries the bridge from inside the app's page.
FRAME_PAGE = b"""<!DOCTYPE html><html><body><script>
function tell(text) { parent.postMessage('frame: ' + text, '*'); }
let reach = 'blocked';
try { reach = typeof parent.__VLQ__; } catch (e) { reach = 'blocked'; }
tell('parent-object ' + reach);
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlq;
if (!h) { tell('no handler'); } else {
  const call = (secret) => h.postMessage(JSON.stringify({ secret: secret, cmd: 'plugin:event|emit',
      args: { event: 'js-console', payload: { level: 'log', msg: '[VLQTEST] FRAME CALL RAN' } } }));
  call('00000000000000000000000000000000000000000000000000').then(
      (r) => tell('guessed secret resolved ' + r), (e) => tell('guessed secret rejected ' + e))
    .then(() => call(undefined)).then(
      (r) => tell('no secret resolved ' + r), (e) => tell('no secret rejected ' + e));
}
</script></body></html>"""


class LoopbackServer:
    """A small HTTP server on 127.0.0.1 at a free port: /data.json and /frame.html."""

    def __enter__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/data.json":
                    body, kind = b'{"ok":true}', "application/json"
                elif self.path == "/frame.html":
                    body, kind = FRAME_PAGE, "text/html"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def probe_script(session, scenario, port=0, token="none"):
    with open(os.path.join(HERE, "probe.js"), encoding="utf-8") as f:
        text = f.read()
    config = json.dumps({"scenario": scenario, "port": port, "token": token})
    path = os.path.join(session.dir, f"probe-{scenario}-{token}.js")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("/*CONFIG*/{}", config))
    return path


def probe(app, pattern):
    return app.wait_line(r"^\[JS:log\] \[VLQTEST\] " + pattern, stream="out")


def window_id(session):
    ids = session.find_window("^Velquist Vuzaroz$")
    check(len(ids) == 1, f"expected one window, found {ids}")
    return ids[0]


def window_state(session, wid):
    return session.tool(["xprop", "-id", wid, "_NET_WM_STATE"], check=False)


def test_main():
    with Session(window_manager=True) as s, LoopbackServer() as web:
        token = secrets.token_hex(8)
        app = s.launch(inject_script=probe_script(s, "main", web.port, token))
        app.wait_line(STARTED, stream="out")

        # The window: 1120x720, centred, undecorated, minimum 860x580.
        wid = window_id(s)
        geometry = s.tool(["xdotool", "getwindowgeometry", wid])
        size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        pos = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
        check(size and size.groups() == ("1120", "720"), f"window geometry: {geometry}")
        x, y = int(pos.group(1)), int(pos.group(2))
        check(abs(x - (s.width - 1120) // 2) <= 2 and abs(y - (s.height - 720) // 2) <= 2,
              f"window not centred: {geometry}")
        motif = s.tool(["xprop", "-id", wid, "_MOTIF_WM_HINTS"])
        fields = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", motif)]
        check(len(fields) >= 3 and fields[0] & 0x2 and fields[2] == 0, f"window has decorations: {motif}")
        hints = s.tool(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
        check("minimum size: 860 by 580" in hints, f"minimum size: {hints}")

        # The page: the bridge, events, CSP, loopback HTTP, deep links.
        probe(app, r"invoke version resolved \"1\.1\.0\"$")
        probe(app, r"invoke unknown rejected string Command audio_pla not found$")
        probe(app, r"invoke badargs rejected string invalid args `compact` for command `set_compact_window`: ")
        probe(app, r"invoke refused rejected string Command plugin:window\|set_size not allowed$")
        probe(app, r"invoke updater rejected string invalid args `rid` for command `download`: command download missing required key rid$")
        probe(app, r"invoke open rejected string Not allowed to open file:///etc/passwd$")
        event = probe(app, r"event (.*)$").group(1)
        check(json.loads(event) == [{"n": 1, "text": "a</script>\"\u2028"}], f"event round trip: {event}")
        probe(app, r"invoke pacelong rejected string invalid args `interval` for command `plugin:event\|pace`: at most 5000 ms$")
        probe(app, r"invoke pacename rejected string invalid args `event` for command `plugin:event\|pace`: Event name must")
        paced = probe(app, r"paced (.*)$").group(1)
        check(json.loads(paced) == [1, 4], f"paced events: {paced}")
        probe(app, r"csp inline ran=false violation=script-src")
        scripts = probe(app, r"csp page scripts=(\d+) blocked=(\d+)$")
        check(int(scripts.group(1)) > 0 and scripts.group(2) == "0", f"page scripts: {scripts.group(0)}")
        probe(app, r'fetch 200 \{"ok":true\}$')
        probe(app, r"deep-link current resolved null$")
        probe(app, r"storage previous=null$")
        probe(app, r"ready$")

        # A 127.0.0.1 frame inside the page reaches neither the global object nor the bridge.
        start = 0  # the frame may report before the probe is ready
        app.wait_line(r"\[VLQTEST\] frame: parent-object blocked$", start=start)
        app.wait_line(r"\[VLQTEST\] frame: guessed secret rejected .*refused", start=start)
        app.wait_line(r"\[VLQTEST\] frame: no secret rejected .*refused", start=start)
        app.wait_line(r"^\[VLQShell\] refused a bridge call", stream="err", start=0)
        check(not app.matching("FRAME CALL RAN"), "a frame's bridge call ran")
        app.wait_line(r"\[VLQTEST\] painted$", start=0)
        s.screenshot("shell-window.png")
        # Outside the page frame's rounded corners no white shows (this X server has no
        # compositor: the window is painted in the page's base colour there).
        for cx, cy in ((x, y), (x + 1120 - 3, y), (x, y + 720 - 3), (x + 1120 - 3, y + 720 - 3)):
            pixels = s.tool(["import", "-window", "root", "-crop", f"3x3+{cx}+{cy}", "txt:-"])
            colours = re.findall(r"#([0-9A-Fa-f]{6})", pixels)
            check(colours and all(max(int(c[i:i + 2], 16) for i in (0, 2, 4)) < 0x60 for c in colours),
                  f"light pixels in the corner at {cx},{cy}: {colours}")

        # A press on a drag region moves the window; a double press toggles maximise.
        def position():
            g = s.tool(["xdotool", "getwindowgeometry", wid])
            p = re.search(r"Position: (-?\d+),(-?\d+)", g)
            q = re.search(r"Geometry: (\d+)x(\d+)", g)
            return int(p.group(1)), int(p.group(2)), int(q.group(1)), int(q.group(2))

        def wait_size(size, what):
            # The failure names the size the window stopped at and the hints it carries.
            seen = [None]

            def reached():
                seen[0] = position()[2:]
                return seen[0] == size
            try:
                s.poll(reached, what)
            except TestFailure as e:
                raise TestFailure(f"{e}: {seen[0]}, {s.tool(['xprop', '-id', wid, 'WM_NORMAL_HINTS'], check=False)}")

        def drag(x0, y0, x1, y1, attempts=4):
            # The window manager takes the pointer over only once the program has asked it to (an
            # asynchronous page call for drag regions): keep moving until the window follows. On
            # this virtual X server the window manager now and then ignores a move or resize request
            # (its pointer grab races the synthetic button); a user would press again, and so does
            # the test, a few times at most.
            before = position()
            nudge = [0]

            def follows():
                nudge[0] ^= 1
                s.tool(["xdotool", "mousemove", str(x1 + nudge[0]), str(y1)])
                return position() != before
            for attempt in range(attempts):
                s.tool(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1"])
                try:
                    s.poll(follows, "the window manager to take the drag over",
                           timeout=DEADLINE_S if attempt == attempts - 1 else 5)
                    break
                except TestFailure:
                    s.tool(["xdotool", "mouseup", "1"])
                    if attempt == attempts - 1:
                        raise
                    print(f"drag from {x0},{y0} did not start; pressing again")
            s.tool(["xdotool", "mousemove", str(x1), str(y1), "mouseup", "1"])

        drag(x + 200, y + 130, x + 300, y + 210)
        s.poll(lambda: abs(position()[0] - (x + 100)) <= 3 and abs(position()[1] - (y + 80)) <= 3,
               "the window to follow the drag region")
        x, y = position()[:2]
        s.tool(["xdotool", "mousemove", str(x + 200), str(y + 130), "click", "--repeat", "2", "--delay", "80", "1"])
        s.poll(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in window_state(s, wid), "a double press to maximise")
        mx, my = position()[:2]
        s.tool(["xdotool", "mousemove", str(mx + 200), str(my + 130), "click", "--repeat", "2", "--delay", "80", "1"])
        s.poll(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in window_state(s, wid), "a double press to restore")

        # The window's edges resize it, never below the minimum size.
        x, y, w, h = s.poll(lambda: position() if position()[2] == 1120 else None, "the restored size")
        drag(x + w - 2, y + h // 2, x + w + 98, y + h // 2)
        s.poll(lambda: abs(position()[2] - 1220) <= 3, "the right edge to widen the window")
        drag(x + 1220 - 2, y + h // 2, x + 300, y + h // 2)
        s.poll(lambda: position()[2] == 860, "the window to stop at its minimum width")

        # A second launch with other arguments only raises the (minimised) window.
        s.tool(["xdotool", "windowminimize", "--sync", wid])
        s.poll(lambda: "_NET_WM_STATE_HIDDEN" in window_state(s, wid), "the window to be minimised")
        for args in ([], ["one", "two"], ["https://example.com/"], ["vlq://a", "vlq://b"]):
            code, _ = s.run(args)
            check(code == 0, f"second launch {args} ended with {code}")
        s.poll(lambda: "_NET_WM_STATE_HIDDEN" not in window_state(s, wid), "the window to be raised")

        # A second launch with one "vlq:" link: exit 0 and the page hears it (and nothing before).
        code, _ = s.run(["vlq://auth?code=abc&state=1"])
        check(code == 0, f"second launch with a link ended with {code}")
        got = probe(app, r"deep-link new (.*)$").group(1)
        check(json.loads(got) == ["vlq://auth?code=abc&state=1"], f"deep link delivered: {got}")
        check(window_id(s) == wid, "a second launch made another window")

        # Compact mode shrinks the real window to the bar's size and pins it there; leaving it gives
        # the normal size and limits back.
        code, _ = s.run(["vlq://e2e/compact-on"])
        check(code == 0, f"second launch ended with {code}")
        probe(app, r"compact true resolved null$")
        wait_size((480, 64), "the compact window size")
        hints = s.tool(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
        check("minimum size: 480 by 64" in hints and "maximum size: 480 by 64" in hints, f"compact hints: {hints}")
        code, _ = s.run(["vlq://e2e/compact-off"])
        check(code == 0, f"second launch ended with {code}")
        probe(app, r"compact false resolved null$")
        wait_size((1120, 720), "the normal window size")
        hints = s.tool(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
        check("minimum size: 860 by 580" in hints and "maximum size" not in hints, f"normal hints: {hints}")

        # Closing: the page's close-request handler can veto, then lets the window close; the
        # program ends with code 0.
        code, _ = s.run(["vlq://e2e/close"])
        check(code == 0, f"second launch ended with {code}")
        probe(app, r"close vetoed$")
        probe(app, r"close allowed$")
        code = app.wait_exit()
        check(code == 0, f"closing the window ended the program with {code}")

        # Page storage persists across runs.
        again = s.launch(inject_script=probe_script(s, "storage", web.port, "second"))
        again.wait_line(STARTED, stream="out")
        probe(again, r"storage previous=" + token + "$")
        probe(again, r"ready$")
        window_id(s)
        data_dir = os.path.join(s.env["XDG_DATA_HOME"], "com.velquist.library")
        check(os.stat(data_dir).st_mode & 0o777 == 0o700, "the data folder is not private")


def test_first_link():
    with Session() as s:
        app = s.launch(["vlq://auth?code=first"], inject_script=probe_script(s, "first"))
        app.wait_line(STARTED, stream="out")
        probe(app, r"ready$")
        # get_current answers the link the program was started with.
        code, _ = s.run([])
        check(code == 0, f"second launch ended with {code}")
        app.stop()
    with Session() as s:
        script = os.path.join(s.dir, "current.js")
        with open(script, "w", encoding="utf-8") as f:
            f.write("""window.addEventListener('load', () => window.__VLQ__.deepLink.getCurrent().then(
                (v) => window.__VLQ__.event.emit('js-console', {level: 'log', msg: '[VLQTEST] current ' + JSON.stringify(v)})));""")
        app = s.launch(["vlq://auth?code=first"], inject_script=script)
        probe(app, r'current \["vlq://auth\?code=first"\]$')


def test_dialogs():
    with Session(window_manager=True) as s:
        app = s.launch(inject_script=probe_script(s, "dialogs"))
        app.wait_line(STARTED, stream="out")
        probe(app, r"ready$")
        main, answered = None, set()
        for expected in ("confirm", "prompt"):
            # The box is a window of its own named after the program, beside the main window.
            def box():
                ids = [i for i in s.find_window("^Velquist Vuzaroz$") if i not in answered]
                return ids if len(ids) == 2 else None
            ids = s.poll(box, f"the {expected} box")
            main = main or window_id_of(s, ids)
            dialog = next(i for i in ids if i != main)
            s.tool(["xdotool", "windowactivate", "--sync", dialog], check=False)
            if expected == "prompt":
                s.tool(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
                s.tool(["xdotool", "type", "--delay", "20", "xyz"])
            s.tool(["xdotool", "key", "--clearmodifiers", "Return"])
            s.poll(lambda: dialog not in s.find_window("^Velquist Vuzaroz$"), f"the {expected} box to close")
            answered.add(dialog)
        probe(app, r'dialogs confirm=true prompt="xyz"$')
        check(not windows_named(s, "JavaScript"), "a box titled with the page's address")


def window_id_of(session, ids):
    """Of the program's windows, the main one: the one 1120 wide."""
    for wid in ids:
        if "1120x720" in session.tool(["xdotool", "getwindowgeometry", wid]):
            return wid
    raise TestFailure(f"no main window among {ids}")


def windows_named(session, text):
    out = session.tool(["xdotool", "search", "--name", text], check=False)
    return out.split()


def test_no_display():
    with Session(display=False) as s:
        code, app = s.run([], name="vlq-library")
        check(code == 101, f"exit code without a display: {code}")
        check(app.matching(r"^error running Velquist Library: cannot open display"), "no error line on stderr")


if __name__ == "__main__":
    tests = {"main": test_main, "first_link": test_first_link, "dialogs": test_dialogs, "no_display": test_no_display}
    try:
        tests[sys.argv[1]]()
    except TestFailure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
    print("PASS")
