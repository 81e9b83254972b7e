#!/usr/bin/env python3
"""nrvhost render of motion-zt over a generated 12-frame clip of a textured
square moving 2 pixels right and 1 down a frame, saving to the tracking file
("Save coords to tracking file"), against the previous frame ("Track
previous frame"), RETURN_SPEED 0:

1. the tracking file in the private directory holds one line per measured
   frame (1 to 11; the first frame only starts the measurement), each with
   dx 8 and dy 4 quarter pixels;
2. stabilised ("Stabilize Subpixel"), the square stays within a pixel of
   where it was in the first frame.

    render_zt.py NRVHOST
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "motion", "tests"))
from render_motion import read_png, square_frame, write_png  # noqa: E402

FRAMES = 12


def centroid(rows):
    """The centre of the square's pixels: every one of them sums to more than
    400 (the grey background 270).  The turn the tracker measures on this
    clip is a few hundredths of a degree, which blends the black strip the
    move uncovers into the grey; those pixels are darker than the grey."""
    sx = sy = n = 0
    for y, row in enumerate(rows):
        for x, p in enumerate(row):
            if sum(p) > 360:
                sx, sy, n = sx + x, sy + y, n + 1
    return (sx / n, sy / n) if n else (-1, -1)


def render(nrvhost, work, attributes, name):
    keyframes = os.path.join(work, name + ".xml")
    with open(keyframes, "w") as f:
        f.write('<KEYFRAME POSITION="0"><MOTIONZT %s></MOTIONZT></KEYFRAME>\n' % attributes)
    out = os.path.join(work, name + "_out")
    os.mkdir(out)
    subprocess.run([nrvhost, "render", "motion-zt", "--in", os.path.join(work, "moving", "f%04d.png"),
                    "--out", os.path.join(out, "o%04d.png"), "--keyframes", keyframes, "--rate", "25"],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def main():
    nrvhost = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        os.mkdir(os.path.join(work, "moving"))
        for i in range(FRAMES):
            write_png(os.path.join(work, "moving", "f%04d.png" % i), 160, 120,
                      square_frame(160, 120, 50 + 2 * i, 40 + i, 40))

        common = 'MODE2="6" MODE3="10" RETURN_SPEED="0" DRAW_VECTORS="0" '
        for mode1, name in (("4", "nothing"), ("1", "stabilised")):
            # A file of its own for each run, so that each measures.
            out = render(nrvhost, work, common + 'MODE1="%s" TRACKING_FILE="/tmp/zt-%s"' % (mode1, name), name)
            path = os.path.join(work, "nrv-%d" % os.geteuid(), "zt-" + name)
            lines = open(path).read().splitlines() if os.path.exists(path) else []
            frames = []
            for line in lines:
                parts = line.split()
                frames.append(int(parts[0]))
                if len(parts) != 4 or parts[1:3] != ["8", "4"]:
                    failures.append("%s: the line %r is not dx 8, dy 4" % (name, line))
            if frames != list(range(1, FRAMES)):
                failures.append("%s: lines for frames %s, not 1 to %d" % (name, frames, FRAMES - 1))
            if mode1 != "1":
                continue
            first = None
            for i in range(FRAMES):
                _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
                c = centroid(rows)
                first = first or c
                if abs(c[0] - first[0]) > 1 or abs(c[1] - first[1]) > 1:
                    failures.append("%s: frame %d has the square at %.2f, %.2f, not %.2f, %.2f" %
                                    (name, i, c[0], c[1], first[0], first[1]))
    for f in failures:
        print(f)
    print("render_zt: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
