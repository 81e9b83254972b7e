#!/usr/bin/env python3
"""nrvhost render of motion-qx and pointpair over a generated 12-frame clip of
a textured square moving 2 pixels right and 1 down a frame, tracked against
the previous frame with a block of 20 % and stabilised ("Stabilize"):

1. in the output of either plug-in the square stays within a pixel of where
   it was in the first frame;
2. motion-qx in save mode leaves "8 4" in the per-frame file of every frame
   it measured (frames 1 to 11) in the private directory.

    render_qx.py NRVHOST
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "motion", "tests"))
from render_motion import centroid, read_png, square_frame, write_png  # noqa: E402

FRAMES = 12


def render(nrvhost, work, plugin, tag, attributes, name):
    keyframes = os.path.join(work, name + ".xml")
    with open(keyframes, "w") as f:
        f.write('<KEYFRAME POSITION="0"><%s %s></%s></KEYFRAME>\n' % (tag, attributes, tag))
    out = os.path.join(work, name + "_out")
    os.mkdir(out)
    subprocess.run([nrvhost, "render", plugin, "--in", os.path.join(work, "moving", "f%04d.png"),
                    "--out", os.path.join(out, "o%04d.png"), "--keyframes", keyframes, "--rate", "25"],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def check_still(out, name, failures):
    first = None
    for i in range(FRAMES):
        _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
        c = centroid(rows)
        first = first or c
        if abs(c[0] - first[0]) > 1 or abs(c[1] - first[1]) > 1:
            failures.append("%s: frame %d has the square at %.2f, %.2f, not %.2f, %.2f" %
                            (name, i, c[0], c[1], first[0], first[1]))


def main():
    nrvhost = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        os.mkdir(os.path.join(work, "moving"))
        for i in range(FRAMES):
            write_png(os.path.join(work, "moving", "f%04d.png" % i), 160, 120,
                      square_frame(160, 120, 50 + 2 * i, 40 + i, 40))

        common = 'TRACKING_OBJECT="1" ACTION_TYPE="1" RETURN_SPEED="0" '
        out = render(nrvhost, work, "motion-qx", "MOTIONQX",
                     common + 'TRACKING_TYPE="1" GLOBAL_BLOCK_W="20" GLOBAL_BLOCK_H="20" ROTATE="0" '
                     'DRAW_VECTORS="0"', "qx")
        check_still(out, "motion-qx", failures)
        private = os.path.join(work, "nrv-%d" % os.geteuid())
        for i in range(1, FRAMES):
            path = os.path.join(private, "m%06d" % i)
            text = open(path).read() if os.path.exists(path) else None
            if text != "8 4\n":
                failures.append("motion-qx: %s holds %r" % (path, text))
        if os.path.exists(os.path.join(private, "m%06d" % 0)):
            failures.append("motion-qx: the first frame, which is not measured, has a file")

        out = render(nrvhost, work, "pointpair", "MOTION2",
                     common + 'TRACKING_TYPE="0" GLOBAL1="0" GLOBAL_BLOCK_W0="20" GLOBAL_BLOCK_H0="20" '
                     'DRAW_VECTORS0="0" DRAW_VECTORS1="0"', "pair")
        check_still(out, "pointpair", failures)
    for f in failures:
        print(f)
    print("render_qx: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
