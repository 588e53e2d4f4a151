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
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("VLQ_SOURCE_DIR", ROOT)
os.environ.setdefault("VLQ_BINARY_DIR", os.path.join(ROOT, "build"))
import vlq_e2e  # noqa: E402
from vlq_e2e import Session, DemoPortLock, start_demo, install_test_browser, Process  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
PROGRAM_STATES = ["signin", "home", "playing", "minimised", "covered", "compact"]
CHROMIUM_STATES = ["home", "playing"]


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


def measure(root_pid, seconds, group=role):
    """CPU % of one core per role over `seconds`, and PSS MiB per role at the end."""
    pids = children_of(root_pid)
    start = {p: cpu_ticks(p) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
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
    return {"cpu": cpu, "pss": pss, "cpu_total": sum(cpu.values()), "pss_total": sum(pss.values())}


# -- the program -------------------------------------------------------------------------------

def run_program(window, states, trace):
    results = {}
    with Session(window_manager=True) as s:
        start_demo(s, 300)
        install_test_browser(s)
        app = s.launch(inject_script=os.path.join(HERE, "probe.js"), env={"SDL_AUDIODRIVER": "dummy"})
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
                results[name] = measure(app.proc.pid, window)
                trace(f"program {name}", results[name])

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
        if "compact" in states:
            step("compact")
            take("compact")
            step("normal")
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
                results[name] = measure(pid, window, group=lambda n: None if n == "node" else "chromium")
                trace(f"chromium {name}", results[name])
            open(os.path.join(s.dir, f"go-{n}"), "w").close()
        proc.wait_exit(timeout=60)
    return results


def fmt_row(state, prog, chrom):
    def pct(v):
        return f"{v:6.1f}%" if v is not None else "     —"
    cpu = prog["cpu"] if prog else {}
    row = [state,
           pct(prog["cpu_total"]) if prog else "     —",
           pct(cpu.get("backend")), pct(cpu.get("web")), pct(cpu.get("network")),
           f"{prog['pss_total']:5.0f}" if prog else "    —",
           pct(chrom["cpu_total"]) if chrom else "     —",
           f"{chrom['pss_total']:5.0f}" if chrom else "    —"]
    if prog and chrom and chrom["cpu_total"] > 0:
        row.append(f"{prog['cpu_total'] / chrom['cpu_total']:.2f}")
        row.append(f"{prog['pss_total'] / chrom['pss_total']:.2f}")
    else:
        row += ["—", "—"]
    return "| " + " | ".join(row) + " |"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--window", type=float, default=30)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--no-chromium", action="store_true")
    ap.add_argument("--states", default=",".join(PROGRAM_STATES))
    ap.add_argument("--json", help="also write the raw figures here")
    args = ap.parse_args()
    states = set(args.states.split(","))
    if not os.path.exists(vlq_e2e.EXE):
        sys.exit(f"missing {vlq_e2e.EXE}: run scripts/build")

    def trace(what, r):
        parts = ", ".join(f"{k} {v:.1f}%" for k, v in sorted(r["cpu"].items()))
        print(f"  {what}: {r['cpu_total']:.1f}% ({parts}), PSS {r['pss_total']:.0f} MiB", file=sys.stderr, flush=True)

    rounds = []
    for n in range(args.rounds):
        print(f"round {n + 1} of {args.rounds}", file=sys.stderr, flush=True)
        with DemoPortLock():
            prog = run_program(args.window, states, trace)
        chrom = {} if args.no_chromium else run_chromium(args.window, states, trace)
        rounds.append({"program": prog, "chromium": chrom})

    print(f"\nWhole program under Xvfb, software rendering, {args.window:.0f} s windows, {args.rounds} round(s); "
          "program and Chromium alternate within each round. CPU: one core = 100%. PSS in MiB, all processes.\n")
    print("| state | program CPU | back end | web process | network | program PSS | Chromium CPU | Chromium PSS "
          "| CPU ratio | PSS ratio |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n, r in enumerate(rounds):
        for state in PROGRAM_STATES:
            if state in r["program"] or state in r["chromium"]:
                print(fmt_row(f"{state} (round {n + 1})", r["program"].get(state), r["chromium"].get(state)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rounds, f, indent=1)


if __name__ == "__main__":
    main()
