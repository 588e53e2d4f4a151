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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("VLQ_SOURCE_DIR", ROOT)
os.environ.setdefault("VLQ_BINARY_DIR", os.path.join(ROOT, "build"))
import vlq_e2e  # noqa: E402
from vlq_e2e import Session, DemoPortLock, install_test_browser, Process  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
PROGRAM_STATES = ["signin", "home", "playing", "minimised", "covered", "compact", "plain"]
CHROMIUM_STATES = ["home", "playing"]
LABELS = {"signin": "sign-in, idle", "home": "home, idle", "playing": "playing, picture, shown",
          "minimised": "playing, minimised", "covered": "playing, covered", "compact": "playing, compact",
          "plain": "playing, no picture, shown"}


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
    """The demo service with 300 s tracks (no crossfade within a window). Its catalogue is kept in
    the build folder between runs: encoding it takes minutes on a loaded machine."""
    data_dir = os.path.join(vlq_e2e.BINARY_DIR, "bench-app-demo")
    shutil.rmtree(os.path.join(data_dir, "state"), ignore_errors=True)  # accounts start afresh
    demo = Process(["node", os.path.join(vlq_e2e.LIB_DIR, "demo.js"), data_dir, str(vlq_e2e.DEMO_PORT), "300"],
                   dict(session.env, VLQ_SOURCE_DIR=ROOT,
                        VLQ_DEMO_UPDATE_KEY=os.path.join(vlq_e2e.BINARY_DIR, "updater-key", "minisign.key")), "demo")
    session.apps.append(demo)
    demo.wait_line(r"^\[demo\] ready", timeout=900)
    return demo


def probe_script(session, style, script=None):
    """The probe after the frame counter, with `style` (CSS) added to the page when given: how the
    notes' costs were found, by pausing one thing at a time (e.g. --style
    '.glow-line::before { animation: none !important }')."""
    path = os.path.join(session.dir, "probe-injected.js")
    with open(path, "w") as out:
        for name in ("frames.js", "probe.js"):
            with open(os.path.join(HERE, name)) as f:
                out.write(f.read() + "\n")
        if script:
            out.write(script + "\n")
        if style:
            out.write("\ndocument.addEventListener('DOMContentLoaded', () => {\n"
                      "  const el = document.createElement('style');\n"
                      f"  el.textContent = {json.dumps(style)};\n"
                      "  document.head.appendChild(el);\n});\n")
    return path


def run_program(window, states, trace, style=None, threads=False, script=None):
    results = {}
    with Session(window_manager=True) as s:
        start_demo(s)
        install_test_browser(s)
        app = s.launch(inject_script=probe_script(s, style, script), env={"SDL_AUDIODRIVER": "dummy"})
        app.wait_line(r"\[VLQBENCH\] state signin", timeout=90)
        win = s.find_window("^Velquist Vuzaroz$")[0]

        def step(expect):
            s.tool(["xdotool", "windowactivate", "--sync", win], check=False)
            s.tool(["xdotool", "key", "--clearmodifiers", "F8"])
            app.wait_line(rf"\[VLQBENCH\] state {expect}", timeout=90)

        def settle():
            time.sleep(3)  # let the state's transitions (fades, first paints) end before measuring

        def take(name):
            if name in states:
                settle()
                results[name] = measure(app.proc.pid, window, threads=threads, frames=frame_reader(app))
                trace(f"program {name}", results[name])
                if name in ("signin", "home", "playing", "compact", "plain"):
                    # The probe lists the animations that run two seconds into each state it enters.
                    while app._drain(0):
                        pass
                    found = app.matching(r"\[VLQBENCH\] animations ")
                    if found:
                        print(f"    {found[-1].split('[VLQBENCH] ', 1)[1]}", file=sys.stderr, flush=True)

        take("signin")
        step("home")
        take("home")
        step("playing")
        take("playing")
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
        if "compact" in states or "plain" in states:
            step("compact")
            take("compact")
            step("normal")
        if "plain" in states:
            step("plain")
            take("plain")
    return results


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
                    "(e.g. 'window.__vlqSoftwareRender = false' for the WebGL ring)")
    ap.add_argument("--threads", action="store_true", help="also show the program's busiest threads")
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
                prog = run_program(args.window, states, trace, args.style, args.threads, args.script)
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
            if state in r["program"] or state in r["chromium"]:
                print(fmt_row(f"{LABELS[state]} ({n + 1})", r["program"].get(state), r["chromium"].get(state)))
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
