#!/usr/bin/env python3
"""nrvhost render of inbetween over a generated 12-frame clip at 25 fps of a
textured square moving 4 pixels right a frame, in a 50 fps project:

1. every even output frame 2k is input frame k, exactly;
2. with optic flow every odd output frame 2k + 1 shows the square halfway
   between inputs k and k + 1 (its centroid within a pixel of the mean of
   theirs);
3. with the plain cross-fade every odd output frame is the two inputs
   faded at weight 0.5: c = trunc(255 w) = 127, (a c + b (255 - c)) / 255,
   two half-strength squares.

    render_inbetween.py NRVHOST
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "motion", "tests"))
from render_motion import centroid, read_png, square_frame, write_png  # noqa: E402

FRAMES = 12
W, H = 160, 96


def keyframes(work, name, attributes):
    path = os.path.join(work, name + ".xml")
    with open(path, "w") as f:
        f.write('<KEYFRAME POSITION="0"><INBETWEEN %s></INBETWEEN></KEYFRAME>\n' % attributes)
    return path


def render(nrvhost, work, clip, name, attributes, rate, last):
    out = os.path.join(work, name)
    os.mkdir(out)
    subprocess.run([nrvhost, "render", "inbetween", "--in", clip, "--out", os.path.join(out, "o%04d.png"),
                    "--keyframes", keyframes(work, name, attributes), "--rate", str(rate),
                    "--range", "0:%d" % last], check=True, stdout=subprocess.DEVNULL)
    return out


def frame(directory, pattern, i):
    return read_png(os.path.join(directory, pattern % i))[2]


def far_pixels(rows, flat_rows):
    # Pixels whose components differ from the picture's by more than 30 in
    # sum; flat_rows is square_frame's (flat component lists).
    n = 0
    for row, want in zip(rows, flat_rows):
        for x, p in enumerate(row):
            if sum(abs(p[c] - want[3 * x + c]) for c in range(3)) > 30:
                n += 1
    return n


def main():
    nrvhost = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        frames = os.path.join(work, "moving")
        os.mkdir(frames)
        for i in range(FRAMES):
            write_png(os.path.join(frames, "f%04d.png" % i), W, H, square_frame(W, H, 30 + 4 * i, 32, 32))
        # The clip at 25 fps: the frames copied through at their own rate.
        clip = os.path.join(work, "moving.mkv")
        subprocess.run([nrvhost, "render", "inbetween", "--in", os.path.join(frames, "f%04d.png"), "--out", clip,
                        "--keyframes", keyframes(work, "copy", 'INPUT_RATE="25" OPTIC_FLOW="0" DRAW_VECTORS="0"'),
                        "--rate", "25"], check=True, stdout=subprocess.DEVNULL)
        inputs = [frame(frames, "f%04d.png", i) for i in range(FRAMES)]
        last = 2 * (FRAMES - 1) - 1

        flow = render(nrvhost, work, clip, "flow", 'INPUT_RATE="25" DRAW_VECTORS="0"', 50, last)
        fade = render(nrvhost, work, clip, "fade", 'INPUT_RATE="25" OPTIC_FLOW="0" DRAW_VECTORS="0"', 50, last)
        for name, out in (("flow", flow), ("fade", fade)):
            for k in range(FRAMES - 1):
                if frame(out, "o%04d.png", 2 * k) != inputs[k]:
                    failures.append("%s: output %d is not input %d" % (name, 2 * k, k))
        for k in range(FRAMES - 1):
            a, b = centroid(inputs[k]), centroid(inputs[k + 1])
            c = centroid(frame(flow, "o%04d.png", 2 * k + 1))
            want = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
            if abs(c[0] - want[0]) > 1 or abs(c[1] - want[1]) > 1:
                failures.append("flow: output %d has the square at %.2f, %.2f, not %.2f, %.2f" %
                                (2 * k + 1, c[0], c[1], want[0], want[1]))
            # One square, where the halfway picture has it: few pixels off.
            halfway = square_frame(W, H, 30 + 4 * k + 2, 32, 32)
            off = far_pixels(frame(flow, "o%04d.png", 2 * k + 1), halfway)
            if off > 32 * 32 // 20:
                failures.append("flow: output %d differs from the square halfway in %d pixels" % (2 * k + 1, off))
            got = frame(fade, "o%04d.png", 2 * k + 1)
            faded = [[tuple((p[c] * 127 + q[c] * 128) // 255 for c in range(3)) for p, q in zip(ra, rb)]
                     for ra, rb in zip(inputs[k], inputs[k + 1])]
            if got != faded:
                failures.append("fade: output %d is not inputs %d and %d faded at 0.5" % (2 * k + 1, k, k + 1))
    for f in failures:
        print(f)
    print("render_inbetween: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
