#!/usr/bin/env python3
"""A block placed on the compositor canvas tracks the square it was put on.

The panel's canvas editing drags the block from the middle of a 160 x 120
picture onto a textured square (centre 42, 32, side 24) and sizes it to the
square; nrvhost render motion with that keyframe over a clip of the square
moving 2 pixels right and 1 down a frame must save dx 8, dy 4 (quarter
pixels) on every line of its tracking file and keep the square within a
pixel of where it was in the first frame.  The block left in the middle
(the defaults) sees only the grey and measures nothing.

    render_canvas.py NRVHOST MOTION_CANVAS_KEYFRAME
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_motion import centroid, read_png, square_frame, tracking_lines, write_png  # noqa: E402


def main():
    nrvhost, make_keyframe = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        clip = os.path.join(work, "clip")
        os.mkdir(clip)
        for i in range(10):
            write_png(os.path.join(clip, "f%04d.png" % i), 160, 120,
                      square_frame(160, 120, 30 + 2 * i, 20 + i, 24))
        keyframes = os.path.join(work, "canvas.xml")
        subprocess.run([make_keyframe, keyframes, "160", "120", "42", "32", "12", "/tmp/canvas"],
                       check=True)
        text = open(keyframes).read()
        # Centre 42 / 160 of the picture; the corner, grabbed 0.5 px above
        # the block's bottom edge at 51.5, dragged to 54, 44: twice 12 and
        # 12.5 px, 15 % and 20.8 %.
        for attribute in ('BLOCK_X="26.25"', 'GLOBAL_BLOCK_W="15"', 'GLOBAL_BLOCK_H="21"'):
            if attribute not in text:
                failures.append("keyframe lacks %s: %s" % (attribute, text))
        out = os.path.join(work, "out")
        os.mkdir(out)
        subprocess.run([nrvhost, "render", "motion", "--in", os.path.join(clip, "f%04d.png"),
                        "--out", os.path.join(out, "o%04d.png"), "--keyframes", keyframes,
                        "--rate", "25"], check=True)
        lines = tracking_lines(work, "canvas")
        if [l[0] for l in lines] != list(range(1, 10)):
            failures.append("tracking file frames %s" % [l[0] for l in lines])
        for frame, dx, dy, _ in lines:
            if (dx, dy) != (8, 4):
                failures.append("frame %d saved dx %d, dy %d" % (frame, dx, dy))
        first = None
        for i in range(10):
            _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
            c = centroid(rows)
            first = first or c
            if abs(c[0] - first[0]) > 1 or abs(c[1] - first[1]) > 1:
                failures.append("frame %d has the square at %.2f, %.2f, not %.2f, %.2f" %
                                (i, c[0], c[1], first[0], first[1]))
    for f in failures:
        print(f)
    print("render_canvas: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
