#!/usr/bin/env python3
"""The visualiser alone (ring.html: the card's size, a made-up spectrum) in the program's web engine
without a GPU (vlq-bench-floor), in each of its forms: CPU, frames/s and CPU per frame while it
moves, and how far a still screenshot of each form is from WebGL's at full resolution (PSNR over
the card; 35 dB or more reads the same).

    bench/app/ring/ring.py [--window 15] [--forms gl,software,gl@0.5]
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run  # noqa: E402  (bench/app/run.py: the same process accounting)
from vlq_e2e import Session, Process  # noqa: E402

CARD = "780x470+18+80"  # ring.html's card, in the window at the screen's top left


def url(form, still):
    form, _, bars = form.partition("-")
    mode, _, scale = form.partition("@")
    query = (f"mode={mode}" + (f"&scale={scale}" if scale else "") + ("&still=1" if still else "")
             + ("&bars=0" if bars == "nobars" else ""))
    return "file://" + os.path.join(HERE, "ring.html") + "?" + query


def start(s, form, still):
    proc = Process([run.FLOOR_EXE, url(form, still)], s.env, f"ring-{form}")
    s.apps.append(proc)
    proc.wait_line(r"\[VLQBENCH\] floor loaded", timeout=60)
    s.tool(["xdotool", "search", "--sync", "--name", "^floor$", "windowmove", "0", "0"], check=False)
    return proc


def psnr(a, b):
    out = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    text = out.stderr.strip().split()[0]
    return float("inf") if text == "inf" else float(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--window", type=float, default=15)
    ap.add_argument("--forms", default="gl,software,gl@0.5,software@0.75",
                    help="gl (with a GPU), software (without), FORM@SCALE; FORM-nobars: the record alone")
    args = ap.parse_args()
    run.build_floor()
    forms = args.forms.split(",")
    shots = {}
    with Session(window_manager=True) as s:
        for form in forms:
            proc = start(s, form, still=True)
            time.sleep(4)  # the bars settle on the held spectrum
            shot = os.path.join(s.dir, f"{form}.png")
            s.tool(["import", "-window", "root", "-crop", CARD, "+repage", shot])
            shots[form] = shot
            proc.stop()
        keep = os.environ.get("VLQ_RING_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for form, shot in shots.items():
                subprocess.run(["cp", shot, os.path.join(keep, f"{form}.png")], check=True)
        print("| form | CPU | frames/s | CPU per frame | PSNR against gl | load |")
        print("|---|---|---|---|---|---|")
        for form in forms:
            proc = start(s, form, still=False)
            time.sleep(3)
            r = run.measure(proc.proc.pid, args.window, group=run.floor_role, frames=run.frame_reader(proc))
            proc.stop()
            p = psnr(shots[forms[0]], shots[form]) if form != forms[0] else float("inf")
            fps = r.get("fps") or 0
            per = f"{r['ms_per_frame']:.1f} ms" if r.get("ms_per_frame") else "—"
            print(f"| {form} | {r['cpu_total']:.1f}% | {fps:.1f} | {per} | {p:.1f} dB | {r['load']:.1f} |", flush=True)


if __name__ == "__main__":
    main()
