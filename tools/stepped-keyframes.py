#!/usr/bin/env python3
"""Prints the page's endless pulses as held keyframes: each pulse's eased curve sampled about
twelve times a second, every sample held until the next (the rules use `step-end`). Without a GPU
each change on screen is a whole rendering pass, whatever its size, so a pulse that the engine
eases at display rate costs five times what the same curve held at twelve steps costs; on a
7-17 px dot, bar or fade the steps do not show. The output is pasted into web/style.css; run this
again only to change a pulse.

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


def pulse(name, seconds, there_and_back, props):
    """props: {property: (from, to, css template)}. there_and_back: eased from→to over the first
    half and back over the second (the keyframes' 50% form); otherwise from→to once (for
    `alternate` animations)."""
    n = round(seconds * STEPS_PER_SECOND)
    frames = []
    for k in range(n + 1):
        t = k / n
        if there_and_back:
            e = ease_in_out(t * 2) if t <= 0.5 else 1 - ease_in_out(t * 2 - 1)
        else:
            e = ease_in_out(t)
        decl = "; ".join(tpl.format(fmt(a + (b - a) * e)) for a, b, tpl in props) + ";"
        frames.append(f"  {fmt(t * 100)}% {{ {decl} }}")
    return f"@keyframes {name} {{\n" + "\n".join(frames) + "\n}"


OPACITY = "opacity: {}"
SCALE = "transform: scale({})"
SCALE_Y = "transform: scaleY({})"

if __name__ == "__main__":
    print(f"/* {STEPS_PER_SECOND} held steps a second, sampled from ease-in-out by tools/stepped-keyframes.py. */")
    print(pulse("vlq-eq-small", 0.75, False, [(0.2727, 1, SCALE_Y)]))
    print(pulse("vlq-eq-queue", 0.75, False, [(0.2941, 1, SCALE_Y)]))
    print(pulse("vlq-party-pulse", 1.6, True, [(1, 0.4, OPACITY), (1, 0.78, SCALE)]))
    print(pulse("vlq-live-pulse", 1.4, True, [(1, 0.35, OPACITY), (1, 0.7, SCALE)]))
    print(pulse("vlq-update-glow", 2.2, True, [(0, 1, OPACITY)]))
    print(pulse("vlq-xfade-pulse", 2.5, True, [(1, 0.5, OPACITY)]))
