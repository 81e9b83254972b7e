#!/usr/bin/env python3
"""Keyframes made through the parameter windows, rendered by nrvhost.

The windows of motion and motion-qx are set to "Track previous frame",
"Horizontal only", "Stabilize Subpixel", settling speed 0 and a save mode
("Save coords to tracking file", "Save coords to /tmp"); the keyframe each
window stores is rendered over a 12-frame clip of a square moving 2 pixels
right and 1 down a frame.  motion saves what it applies (dy 0), motion-qx's
per-frame files hold what was found (8 4, quarter pixels); both outputs keep
the square's downward motion and cancel the rightward one.

    render_window_keyframes.py NRVHOST MOTION_KEYFRAME_TOOL QX_KEYFRAME_TOOL
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "motion", "tests"))
from render_motion import centroid, read_png, square_frame, write_png  # noqa: E402

FRAMES = 12


def render(nrvhost, work, plugin, keyframes, name):
    out = os.path.join(work, name + "_out")
    os.mkdir(out)
    subprocess.run([nrvhost, "render", plugin, "--in", os.path.join(work, "clip", "f%04d.png"),
                    "--out", os.path.join(out, "o%04d.png"), "--keyframes", keyframes, "--rate", "25"],
                   check=True)
    return out


def check_output(out, name, failures):
    first = None
    for i in range(FRAMES):
        _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
        c = centroid(rows)
        first = first or c
        want = (first[0], first[1] + i)
        if abs(c[0] - want[0]) > 1 or abs(c[1] - want[1]) > 1:
            failures.append("%s: frame %d has the square at %.2f, %.2f, not %.2f, %.2f" %
                            (name, i, c[0], c[1], want[0], want[1]))


def main():
    nrvhost, motion_tool, qx_tool = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        os.mkdir(os.path.join(work, "clip"))
        for i in range(FRAMES):
            write_png(os.path.join(work, "clip", "f%04d.png" % i), 160, 120,
                      square_frame(160, 120, 50 + 2 * i, 40 + i, 40))
        private = os.path.join(work, "nrv-%d" % os.geteuid())

        keyframes = os.path.join(work, "motion.xml")
        subprocess.run([motion_tool, keyframes, "/tmp/window"], check=True)
        text = open(keyframes).read()
        for attribute in ('HORIZONTAL_ONLY="1"', 'ACTION_TYPE="1"', 'TRACKING_TYPE="1"', 'TRACKING_OBJECT="1"'):
            if attribute not in text:
                failures.append("motion: the window's keyframe lacks %s: %s" % (attribute, text))
        out = render(nrvhost, work, "motion", keyframes, "motion")
        check_output(out, "motion", failures)
        lines = [l.split() for l in open(os.path.join(private, "window")).read().splitlines()]
        if [int(l[0]) for l in lines] != list(range(1, FRAMES)):
            failures.append("motion: tracking file frames %s" % [l[0] for l in lines])
        for l in lines:
            if (int(l[1]), int(l[2])) != (8, 0):
                failures.append("motion: frame %s saved dx %s, dy %s" % (l[0], l[1], l[2]))

        keyframes = os.path.join(work, "qx.xml")
        subprocess.run([qx_tool, keyframes], check=True)
        text = open(keyframes).read()
        for attribute in ('HORIZONTAL_ONLY="1"', 'ACTION_TYPE="1"', 'TRACKING_TYPE="1"', 'TRACKING_OBJECT="1"'):
            if attribute not in text:
                failures.append("motion-qx: the window's keyframe lacks %s: %s" % (attribute, text))
        out = render(nrvhost, work, "motion-qx", keyframes, "qx")
        check_output(out, "motion-qx", failures)
        for i in range(1, FRAMES):
            path = os.path.join(private, "m%06d" % i)
            saved = open(path).read() if os.path.exists(path) else None
            if saved != "8 4\n":
                failures.append("motion-qx: %s holds %r" % (path, saved))
    for f in failures:
        print(f)
    print("render_window_keyframes: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
