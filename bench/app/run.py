#!/usr/bin/env python3
"""Whole-program benchmark: CPU and memory of the real program, signed in against the demo
service under Xvfb (software rendering, as on a machine without a GPU), in the states a listener
leaves it in, with Chromium in --app mode on the same page files as the reference, measured in
the same run and interleaved round by round.

    bench/app/run.py [--window 30] [--rounds 2] [--no-chromium] [--states signin,home,...]

CPU is the processes' own user + system time over the window (one core = 100%), per process:
the back end (vlq-library), WebKit's web process and network process; Chromium's processes are
summed. PSS (proportional set size, from /proc/PID/smaps_rollup) is taken at the end of each
window and summed over the processes. Needs a build (scripts/build), Xvfb, openbox, xdotool,
xmessage and, for the reference, chromium with playwright-core (npm ci).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("VLQ_SOURCE_DIR", ROOT)
os.environ.setdefault("VLQ_BINARY_DIR", os.path.join(ROOT, "build"))
import vlq_e2e  # noqa: E402
from vlq_e2e import Session, DemoPortLock, install_test_browser, Process  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
PROGRAM_STATES = ["signin", "home", "input-idle", "playing", "input", "minimised", "covered", "compact", "plain", "paused", "stopped",
                  "segments", "winter", "halloween"]
CHROMIUM_STATES = ["home", "playing"]
LABELS = {"signin": "sign-in, idle", "home": "home, idle", "playing": "playing, picture, shown",
          "minimised": "playing, minimised", "covered": "playing, covered", "compact": "playing, compact",
          "plain": "playing, no picture, shown", "paused": "paused, card shown", "stopped": "stopped, card shown",
          "winter": "home, idle, winter event", "halloween": "home, idle, Halloween event"}
# Thirty characters typed 10 ms apart into the title bar's search box while a segment plays.
TYPED = "abcdefghijklmnopqrstuvwxyz0123"
MAX_SEGMENTS = 12


# -- process accounting ------------------------------------------------------------------------

def children_of(root_pid):
    """root_pid and all its descendants."""
    parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parent[int(entry)] = int(fields[1])
        except (OSError, IndexError):
            continue
    found, frontier = {root_pid}, [root_pid]
    while frontier:
        p = frontier.pop()
        for child, ppid in parent.items():
            if ppid == p and child not in found:
                found.add(child)
                frontier.append(child)
    return sorted(found)


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except (OSError, IndexError):
        return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def role(name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkP"):
        return "network"
    if name.startswith("vlq-library"):
        return "backend"
    return "other"


def thread_ticks(pid):
    """{(thread id, thread name): CPU ticks} of one process."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            fields = rest.split()
            out[(tid, head.split("(", 1)[1])] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            continue
    return out


def frame_reader(proc):
    """A function giving the page's latest "[VLQBENCH] frames COUNT AT_MS" report (bench/app/frames.js)
    from `proc`'s output as (count, at_ms), or None before the first."""
    rx = re.compile(r"\[VLQBENCH\] frames (\d+) (\d+)")

    def latest():
        while proc._drain(0):
            pass
        for _, text in reversed(proc.lines):
            m = rx.search(text)
            if m:
                return int(m.group(1)), int(m.group(2))
        return None
    return latest


def measure(root_pid, seconds, group=role, threads=False, frames=None):
    """CPU % of one core per role over `seconds`, and PSS MiB per role at the end; with `threads`,
    also the busiest threads of each role ("role/thread": %); with `frames` (a frame_reader), the
    page's animation frames a second over the same window and the CPU each frame took (ms, all
    processes)."""
    if frames:
        # The page reports every two seconds: start on a fresh report.
        first = frames()
        deadline = time.monotonic() + 5
        while frames() == first and time.monotonic() < deadline:
            time.sleep(0.05)
        first = frames()
    pids = children_of(root_pid)
    start = {p: cpu_ticks(p) for p in pids}
    start_threads = {p: thread_ticks(p) for p in pids} if threads else {}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    by_thread = {}
    for p, before in start_threads.items():
        key = group(comm(p))
        for (tid, name), now in thread_ticks(p).items():
            used = (now - before.get((tid, name), 0)) / TICK / elapsed * 100
            if key and used > 0:
                by_thread[f"{key}/{name}"] = by_thread.get(f"{key}/{name}", 0.0) + used
    cpu, pss = {}, {}
    for p in children_of(root_pid):
        now = cpu_ticks(p)
        if now is None:
            continue
        key = group(comm(p))
        if key is None:
            continue
        cpu[key] = cpu.get(key, 0.0) + (now - (start.get(p) or 0)) / TICK / elapsed * 100
        pss[key] = pss.get(key, 0.0) + pss_kib(p) / 1024
    with open("/proc/loadavg") as f:
        load = float(f.read().split()[0])
    result = {"cpu": cpu, "pss": pss, "cpu_total": sum(cpu.values()), "pss_total": sum(pss.values()), "load": load}
    if frames:
        # Wait for the report that closes the window, then rate the frames between the two reports.
        deadline = time.monotonic() + 5
        while frames() == first and time.monotonic() < deadline:
            time.sleep(0.05)
        last = frames()
        if first and last and last[1] > first[1]:
            fps = (last[0] - first[0]) / ((last[1] - first[1]) / 1000)
            result["fps"] = fps
            result["ms_per_frame"] = result["cpu_total"] * 10 / fps if fps > 0 else None
    if threads:
        result["threads"] = dict(sorted(by_thread.items(), key=lambda kv: -kv[1])[:8])
    return result


# -- the program -------------------------------------------------------------------------------

def start_demo(session):
    """The demo service with 300 s tracks (no crossfade within a window) and the catalogue's pictures
    (segments with and without a Now Playing backdrop). Its catalogue is kept in the build folder
    between runs: encoding it takes minutes on a loaded machine. VLQ_BENCH_DEMO_DIR names another
    folder for it, for two runs at once."""
    data_dir = os.environ.get("VLQ_BENCH_DEMO_DIR") or os.path.join(vlq_e2e.BINARY_DIR, "bench-app-demo-pictures")
    shutil.rmtree(os.path.join(data_dir, "state"), ignore_errors=True)  # accounts start afresh
    demo = Process(["node", os.path.join(vlq_e2e.LIB_DIR, "demo.js"), data_dir, str(vlq_e2e.DEMO_PORT), "300", "0", "images"],
                   dict(session.env, VLQ_SOURCE_DIR=ROOT,
                        VLQ_DEMO_UPDATE_KEY=os.path.join(vlq_e2e.BINARY_DIR, "updater-key", "minisign.key")), "demo")
    session.apps.append(demo)
    demo.wait_line(r"^\[demo\] ready", timeout=900)
    return demo


def probe_script(session, style, script=None, plan=None):
    """The probe after the frame counter, with `style` (CSS) added to the page when given: how the
    notes' costs were found, by pausing one thing at a time (e.g. --style
    '.glow-line::before { animation: none !important }'). `plan` is the probe's list of steps."""
    path = os.path.join(session.dir, "probe-injected.js")
    with open(path, "w") as out:
        with open(os.path.join(HERE, "frames.js")) as f:
            out.write(f.read() + "\n")
        out.write(f"window.__vlqBenchPlan = {json.dumps(plan or [])};\n")
        with open(os.path.join(HERE, "probe.js")) as f:
            out.write(f.read() + "\n")
        if script:
            out.write(script + "\n")
        if style:
            out.write("\ndocument.addEventListener('DOMContentLoaded', () => {\n"
                      "  const el = document.createElement('style');\n"
                      f"  el.textContent = {json.dumps(style)};\n"
                      "  document.head.appendChild(el);\n});\n")
    return path


SEASON_DOC = "/seasonal/seasonal.json"


def turn_on_season(name):
    """Turns the demo's `name` event on for the next sign-in: its seasonal document with that event's
    mode "on" (the others off), and for Halloween the service's launch open."""
    with urllib.request.urlopen(f"http://127.0.0.1:{vlq_e2e.DEMO_PORT}{SEASON_DOC}", timeout=10) as res:
        doc = json.loads(res.read())
    for ev in doc["events"]:
        ev["mode"] = "on" if ev["slug"] == name else "off"
    vlq_e2e.demo_control("docs", {"path": SEASON_DOC, "json": doc})
    if name == "halloween":
        vlq_e2e.demo_control("config", {"halloween": {"opensInMs": -1000}})


def run_program(window, states, trace, style=None, threads=False, script=None, season=None, shots=None):
    """One signed-in session from a fresh profile. Without `season`: the states of PROGRAM_STATES
    that are asked, in their order (each segment in "segments" as its own row, "seg:ID"); with
    `season` ("winter" or "halloween"): that event turned on, and the home screen idle."""
    results = {}
    plan = ["signin"]
    if not season:
        plan += ["type", "untype", "picture", "type", "untype", "compact", "normal", "plain", "pause", "stop"]
        plan += [f"seg:{n}" for n in range(MAX_SEGMENTS)]
    with Session(window_manager=True) as s:
        start_demo(s)
        install_test_browser(s)
        if season:
            turn_on_season(season)
        app = s.launch(inject_script=probe_script(s, style, script, plan), env={"SDL_AUDIODRIVER": "dummy"})
        app.wait_line(r"\[VLQBENCH\] state signin", timeout=90)
        win = s.find_window("^Velquist Vuzaroz$")[0]

        def step(expect):
            s.tool(["xdotool", "windowactivate", "--sync", win], check=False)
            s.tool(["xdotool", "key", "--clearmodifiers", "F8"])
            return app.wait_line(rf"\[VLQBENCH\] state {expect}", timeout=90)

        def settle():
            time.sleep(3)  # let the state's transitions (fades, first paints) end before measuring

        def take(name, label=None):
            settle()
            r = measure(app.proc.pid, window, threads=threads, frames=frame_reader(app))
            if shots and name not in ("minimised", "covered", "compact"):
                s.window_screenshot(f"{name.replace(':', '-')}.png", out_dir=shots)
            if label:
                r["label"] = label
            results[name] = r
            trace(f"program {name}", r)
            # The probe lists the animations that run two seconds into each state it enters.
            while app._drain(0):
                pass
            found = app.matching(r"\[VLQBENCH\] animations ")
            if found:
                print(f"    {found[-1].split('[VLQBENCH] ', 1)[1]}", file=sys.stderr, flush=True)

        if "signin" in states and not season:
            take("signin")
        step("home")
        if season:
            take(season)
            return results
        while app._drain(0):
            pass
        segments = app.matching(r"\[VLQBENCH\] segments ")[-1].split("segments ", 1)[1].strip().split(",")
        if "home" in states:
            take("home")
        def typing(key, label):
            step("typing")
            if key in states:
                time.sleep(3)
                results[key] = type_delay(s, app, win)
                trace_input(results[key], label)
            step("untyped")

        typing("input-idle", "home, idle")
        step("playing")
        if "playing" in states:
            take("playing")
        typing("input", "playing")
        if "minimised" in states:
            s.tool(["xdotool", "windowminimize", "--sync", win], check=False)
            take("minimised")
            s.tool(["xdotool", "windowactivate", "--sync", win], check=False)
        if "covered" in states:
            cover = Process(["xmessage", "-geometry", f"{s.width}x{s.height}+0+0", "covering window"],
                            s.env, "cover")
            s.apps.append(cover)
            s.find_window("^xmessage$")
            take("covered")
            cover.stop()
        step("compact")
        if "compact" in states:
            take("compact")
        step("normal")
        step("plain")
        if "plain" in states:
            take("plain")
        step("paused")
        if "paused" in states:
            take("paused")
        step("stopped")
        if "stopped" in states:
            take("stopped")
        if "segments" in states:
            for n, seg in enumerate(segments[:MAX_SEGMENTS]):
                if step(f"seg:{n}").group(0).endswith("none"):
                    print(f"  segment {seg} did not play: no row", file=sys.stderr, flush=True)
                    continue
                take(f"seg:{seg}", f"playing, segment {seg}")
    return results


def type_delay(s, app, win):
    """Types TYPED into the focused search box, 10 ms between keys, while the music plays; answers
    how long after the last key was sent it reached the box (ms), and the whole run's length."""
    s.tool(["xdotool", "windowactivate", "--sync", win], check=False)
    while app._drain(0):
        pass
    sent_at = time.time()
    s.tool(["xdotool", "type", "--delay", "10", TYPED])
    done_at = time.time()
    m = app.wait_line(r"\[VLQBENCH\] typed 30 (\d+) (\d+)", timeout=120)
    first, last = int(m.group(1)), int(m.group(2))
    with open("/proc/loadavg") as f:
        load = float(f.read().split()[0])
    return {"after_last_ms": max(0.0, last - done_at * 1000), "first_ms": max(0.0, first - sent_at * 1000),
            "whole_ms": last - sent_at * 1000, "sending_ms": (done_at - sent_at) * 1000, "load": load}


def trace_input(r, where):
    print(f"  program input, {where}: the 30th character in the box {r['after_last_ms']:.0f} ms after it was sent "
          f"(first {r['first_ms']:.0f} ms; sending took {r['sending_ms']:.0f} ms), load {r['load']:.1f}",
          file=sys.stderr, flush=True)


# -- the engine alone ---------------------------------------------------------------------------

FLOOR_PAGES = [("still", "nothing moves"), ("glow", "a glow line, 12 steps a second"),
               ("pulse", "a 7 px pulsing dot, eased at display rate"),
               ("held", "the same pulse held at 12 steps a second")]
FLOOR_EXE = os.path.join(vlq_e2e.BINARY_DIR, "bench", "app", "vlq-bench-floor")


def build_floor():
    subprocess.run(["cmake", "--build", vlq_e2e.BINARY_DIR, "--target", "vlq-bench-floor"], check=True,
                   stdout=subprocess.DEVNULL)


def floor_role(name):
    """As role(), with the window's own process in the back end's column: what the program's back
    end is to its page."""
    r = role(name)
    return "backend" if r == "other" else r


def run_floor(window, trace):
    """The same web engine with the program's settings and window size, each page of
    bench/app/floor alone: what a pass of WebKit's software renderer costs on this machine."""
    results = {}
    with Session(window_manager=True) as s:
        for page, _ in FLOOR_PAGES:
            proc = Process([FLOOR_EXE, os.path.join(HERE, "floor", f"{page}.html")], s.env, f"floor-{page}")
            s.apps.append(proc)
            proc.wait_line(r"\[VLQBENCH\] floor loaded", timeout=60)
            time.sleep(3)
            results[page] = measure(proc.proc.pid, window, group=floor_role)
            trace(f"engine alone, {page}", results[page])
            proc.stop()
    return results


# -- the reference -----------------------------------------------------------------------------

def run_chromium(window, states, trace):
    results = {}
    with Session(window_manager=True) as s:
        proc = Process(["node", os.path.join(HERE, "chromium.js"), s.dir], dict(s.env, VLQ_SOURCE_DIR=ROOT), "chromium")
        s.apps.append(proc)
        pid = int(proc.wait_line(r"^\[VLQBENCH\] browser pid (\d+)", timeout=90).group(1))
        for n, name in enumerate(CHROMIUM_STATES):
            proc.wait_line(rf"^\[VLQBENCH\] state {name}", timeout=90)
            if name in states:
                time.sleep(3)
                results[name] = measure(pid, window, group=lambda n: None if n == "node" else "chromium",
                                        frames=frame_reader(proc))
                trace(f"chromium {name}", results[name])
            open(os.path.join(s.dir, f"go-{n}"), "w").close()
        proc.wait_exit(timeout=60)
    return results


def fmt_row(state, prog, chrom):
    def pct(v):
        return f"{v:6.1f}%" if v is not None else "     —"
    def fps(r):
        return f"{r['fps']:5.1f}" if r and r.get("fps") is not None else "    —"

    def per_frame(r):
        return f"{r['ms_per_frame']:5.1f} ms" if r and r.get("ms_per_frame") is not None else "    —"
    cpu = prog["cpu"] if prog else {}
    row = [state,
           pct(prog["cpu_total"]) if prog else "     —", fps(prog), per_frame(prog),
           pct(cpu.get("backend")), pct(cpu.get("web")), pct(cpu.get("network")),
           f"{prog['pss_total']:5.0f}" if prog else "    —",
           pct(chrom["cpu_total"]) if chrom else "     —", fps(chrom), per_frame(chrom),
           f"{chrom['pss_total']:5.0f}" if chrom else "    —"]
    if prog and chrom and chrom["cpu_total"] > 0:
        row.append(f"{prog['cpu_total'] / chrom['cpu_total']:.2f}")
        row.append(f"{prog['pss_total'] / chrom['pss_total']:.2f}")
    else:
        row += ["—", "—"]
    loads = [r["load"] for r in (prog, chrom) if r]
    row.append("/".join(f"{x:.0f}" for x in loads))
    return "| " + " | ".join(row) + " |"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--window", type=float, default=30)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--no-chromium", action="store_true")
    ap.add_argument("--no-program", action="store_true")
    ap.add_argument("--no-floor", action="store_true", help="leave out the engine-alone reference")
    ap.add_argument("--states", default=",".join(PROGRAM_STATES))
    ap.add_argument("--json", help="also write the raw figures here")
    ap.add_argument("--style", help="CSS added to the program's page (to find what a thing costs)")
    ap.add_argument("--script", help="JavaScript run in the program's page at document start, after the shell's "
                    "(e.g. 'window.__vlqSoftwareRender = false' for the WebGL ring); a flag the page sets "
                    "itself from the settings (__vlqVizDisabled, __vlqVinylDisabled) must be pinned with "
                    "Object.defineProperty to hold")
    ap.add_argument("--threads", action="store_true", help="also show the program's busiest threads")
    ap.add_argument("--shots", help="a folder for a screenshot of the window at the end of each state")
    args = ap.parse_args()
    states = set(args.states.split(","))
    if not os.path.exists(vlq_e2e.EXE):
        sys.exit(f"missing {vlq_e2e.EXE}: run scripts/build")

    def trace(what, r):
        parts = ", ".join(f"{k} {v:.1f}%" for k, v in sorted(r["cpu"].items()))
        fps = f", {r['fps']:.1f} frames/s" if r.get("fps") is not None else ""
        print(f"  {what}: {r['cpu_total']:.1f}% ({parts}){fps}, PSS {r['pss_total']:.0f} MiB, load {r['load']:.1f}",
              file=sys.stderr, flush=True)
        if "threads" in r:
            print("    " + ", ".join(f"{k} {v:.1f}%" for k, v in r["threads"].items()), file=sys.stderr, flush=True)

    if not args.no_floor:
        build_floor()
    rounds = []
    for n in range(args.rounds):
        print(f"round {n + 1} of {args.rounds}", file=sys.stderr, flush=True)
        prog = {}
        if not args.no_program:
            with DemoPortLock():
                prog = run_program(args.window, states, trace, args.style, args.threads, args.script, shots=args.shots)
            for season in ("winter", "halloween"):
                if season in states:
                    with DemoPortLock():
                        prog.update(run_program(args.window, states, trace, args.style, args.threads, args.script,
                                                season=season, shots=args.shots))
        chrom = {} if args.no_chromium else run_chromium(args.window, states, trace)
        floor = {} if args.no_floor else run_floor(args.window, trace)
        rounds.append({"program": prog, "chromium": chrom, "floor": floor})

    print(f"\nWhole program under Xvfb, software rendering, {args.window:.0f} s windows, {args.rounds} round(s); "
          "program and Chromium alternate within each round. CPU: the processes' own CPU time, one core = 100%. "
          f"PSS in MiB, all processes. Load: the 1-minute load average at the end of each window ({os.cpu_count()} cores, "
          "shared with other work).\n")
    print("Frames/s: the page's animation frames (requestAnimationFrame callbacks, counted by bench/app/frames.js); "
          "CPU per frame: the state's CPU time over those frames. Held CSS steps ask for no such frame.\n")
    print("| state | program CPU | frames/s | CPU per frame | back end | web process | network | program PSS "
          "| Chromium CPU | Chromium frames/s | Chromium CPU per frame | Chromium PSS | CPU ratio | PSS ratio | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for n, r in enumerate(rounds):
        for state in PROGRAM_STATES:
            if state == "segments":
                for key, res in r["program"].items():
                    if key.startswith("seg:"):
                        print(fmt_row(f"{res['label']} ({n + 1})", res, None))
            elif not state.startswith("input") and (state in r["program"] or state in r["chromium"]):
                print(fmt_row(f"{LABELS[state]} ({n + 1})", r["program"].get(state), r["chromium"].get(state)))
    typed = [(n, key, r["program"][key]) for n, r in enumerate(rounds) for key in ("input-idle", "input")
             if key in r["program"]]
    if typed:
        print(f"\nInput: {len(TYPED)} characters typed 10 ms apart (xdotool) into the title bar's search box, on the "
              "home screen with nothing playing and while the pictured segment plays; when the last one reached the "
              "box (its input event), after it was sent.\n")
        print("| state | last character, after it was sent | first character | sending took | load |")
        print("|---|---|---|---|---|")
        for n, key, t in typed:
            where = "home, idle" if key == "input-idle" else "playing, picture, shown"
            print(f"| {where} ({n + 1}) | {t['after_last_ms']:.0f} ms | {t['first_ms']:.0f} ms | "
                  f"{t['sending_ms']:.0f} ms | {t['load']:.0f} |")
    if not args.no_floor:
        print("\nThe engine alone: a window of the program's size whose web view is set up as the program's "
              "(WebKit's software renderer), showing one small page of bench/app/floor, measured in the same rounds. "
              "What each pass of the renderer costs here, however small the change: the floor under any state "
              "in which something moves.\n")
        print("| page | CPU | window process | web process | round |")
        print("|---|---|---|---|---|")
        for n, r in enumerate(rounds):
            for page, what in FLOOR_PAGES:
                f = r["floor"].get(page)
                if f:
                    cpu = f["cpu"]
                    print(f"| {what} | {f['cpu_total']:5.1f}% | {cpu.get('backend', 0):5.1f}% | "
                          f"{cpu.get('web', 0):5.1f}% | {n + 1} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rounds, f, indent=1)


if __name__ == "__main__":
    main()
