#!/usr/bin/env python3
"""Prints the page's endless pulses as held keyframes: each pulse's eased curve sampled about
twelve times a second, every sample held until the next (the rules use `step-end`). Without a GPU
each change on screen is a whole rendering pass, whatever its size, so a pulse that the engine
eases at display rate costs five times what the same curve held at twelve steps costs; on a
7-17 px dot, bar or fade the steps do not show.

All of them run on one clock: each lasts a whole number of twelfths of a second (its keyframes a
twelfth apart), its delay too, and the page starts them on the same twelfths (PageMotion in
web/motion.js), so every held decoration steps in the same frames and a frame pays one rendering
pass for all. Each rule's duration is STEPS twelfths (`calc(STEPS * 1s / 12)`), printed beside its
keyframes. The output is pasted into web/style.css; run this again only to change a pulse.

    tools/stepped-keyframes.py
"""

STEPS_PER_SECOND = 12


def ease_in_out(t, x1=0.42, x2=0.58):
    """CSS `ease-in-out` (cubic-bezier(0.42, 0, 0.58, 1)) at progress t."""
    lo, hi = 0.0, 1.0
    for _ in range(60):
        u = (lo + hi) / 2
        x = 3 * (1 - u) ** 2 * u * x1 + 3 * (1 - u) * u * u * x2 + u ** 3
        lo, hi = (u, hi) if x < t else (lo, u)
    u = (lo + hi) / 2
    return 3 * (1 - u) * u * u + u ** 3


def fmt(v):
    return f"{v:.3f}".rstrip("0").rstrip(".")


def pulse(name, n, there_and_back, props):
    """n: the loop's length in twelfths of a second. props: {property: (from, to, css template)}.
    there_and_back: eased from→to over the first half and back over the second (the keyframes'
    50% form); otherwise from→to once (for `alternate` animations)."""
    frames = []
    for k in range(n + 1):
        t = k / n
        if there_and_back:
            e = ease_in_out(t * 2) if t <= 0.5 else 1 - ease_in_out(t * 2 - 1)
        else:
            e = ease_in_out(t)
        decl = "; ".join(tpl.format(fmt(a + (b - a) * e)) for a, b, tpl in props) + ";"
        frames.append(f"  {fmt(t * 100)}% {{ {decl} }}")
    return (f"/* {name}: calc({n} * 1s / {STEPS_PER_SECOND}) */\n@keyframes {name} {{\n" + "\n".join(frames)
            + "\n}")


OPACITY = "opacity: {}"
SCALE = "transform: scale({})"
SCALE_Y = "transform: scaleY({})"

if __name__ == "__main__":
    print(f"/* {STEPS_PER_SECOND} held steps a second, sampled from ease-in-out by tools/stepped-keyframes.py. */")
    # The three bars of each equaliser: 9, 12 and 8 twelfths, alternating.
    print(pulse("vlq-eq-small", 9, False, [(0.2727, 1, SCALE_Y)]))
    print(pulse("vlq-eq-small-12", 12, False, [(0.2727, 1, SCALE_Y)]))
    print(pulse("vlq-eq-small-8", 8, False, [(0.2727, 1, SCALE_Y)]))
    print(pulse("vlq-eq-queue", 9, False, [(0.2941, 1, SCALE_Y)]))
    print(pulse("vlq-eq-queue-12", 12, False, [(0.2941, 1, SCALE_Y)]))
    print(pulse("vlq-eq-queue-8", 8, False, [(0.2941, 1, SCALE_Y)]))
    print(pulse("vlq-party-pulse", 19, True, [(1, 0.4, OPACITY), (1, 0.78, SCALE)]))
    print(pulse("vlq-live-pulse", 17, True, [(1, 0.35, OPACITY), (1, 0.7, SCALE)]))
    print(pulse("vlq-update-glow", 26, True, [(0, 1, OPACITY)]))
    print(pulse("vlq-xfade-pulse", 30, True, [(1, 0.5, OPACITY)]))
