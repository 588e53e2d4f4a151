"""The settings dialog's drop-downs in the real window: Audio -> Output device and General ->
Intensity show their chosen value readably, judged on the window's own pixels (the web view draws
drop-downs itself, so a headless browser cannot show this). The text's contrast against the box
must reach 4.5:1. Screenshots are kept as build/artifacts/settings-dropdown-*.png."""
import json
import os
import subprocess
import sys
import time
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vlq_e2e import Session, TestFailure, check, BINARY_DIR  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MIN_CONTRAST = 4.5
ARROW_PX = 34  # the right end of the box holds the arrow, not the value


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def value_contrast(session, window, box):
    """The box's own colour (its commonest pixel inside the border) and the contrast of the pixel
    that stands out most from it (the core of the value's letters)."""
    x, y, w, h = box
    x, y, w, h = x + 3, y + 3, max(1, w - 6 - ARROW_PX), max(1, h - 6)
    shot = subprocess.run(["import", "-window", window, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          env=session.env, capture_output=True, timeout=30)
    check(shot.returncode == 0 and len(shot.stdout) == w * h * 3, f"screenshot of {box}: {shot.stderr[-200:]!r}")
    raw = shot.stdout
    pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    background = Counter(pixels).most_common(1)[0][0]
    return background, max(contrast(p, background) for p in pixels)


def check_dropdown(session, app, window, name, start=None):
    m = app.wait_line(rf"\[VLQTEST\] ({name} (\{{.*\}})|failed: .*)", timeout=120, start=start)
    check(m.group(1).startswith(name), m.group(1) + "\n" + "\n".join(t for _, t in app.lines[-30:]))
    seen = json.loads(m.group(2))
    check(seen["text"], f"{name}: the drop-down shows a value")
    out_dir = os.path.join(BINARY_DIR, "artifacts")
    os.makedirs(out_dir, exist_ok=True)
    session.tool(["import", "-window", window, os.path.join(out_dir, f"settings-dropdown-{name}.png")])
    background, ratio = value_contrast(session, window, seen["box"])
    check(ratio >= MIN_CONTRAST,
          f"{name}: {seen['text']!r} stands out {ratio:.2f}:1 from its box {background} (at least {MIN_CONTRAST}:1)")
    return ratio


def next_step(session, app, window, done):
    """F8 to the page, again until the probe has moved on."""
    for attempt in range(6):
        session.tool(["xdotool", "windowactivate", "--sync", window], check=False)
        session.tool(["xdotool", "key", "F8"])
        try:
            return app.wait_line(done, timeout=10)
        except TestFailure:
            if attempt == 5:
                raise
            time.sleep(0.5)


def main():
    with Session(window_manager=True, screen="1280x800x24") as s:
        app = s.launch(inject_script=os.path.join(HERE, "dropdown_probe.js"))
        window = s.find_window("^Velquist Vuzaroz$")[0]
        audio = check_dropdown(s, app, window, "audio")
        mark = len(app.lines)
        next_step(s, app, window, r"\[VLQTEST\] (general|failed)")
        general = check_dropdown(s, app, window, "general", start=mark)
    print(f"settings drop-downs end to end: ok (contrast {audio:.1f}:1 and {general:.1f}:1)")


if __name__ == "__main__":
    try:
        main()
    except TestFailure as e:
        print(f"FAIL: {e}")
        sys.exit(1)
