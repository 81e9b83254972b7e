#!/usr/bin/env python3
"""nrvhost render unshake over a generated 24-frame clip.

Frame k shows a texture turned by -theta_k about the frame centre and moved
by (dx_k, dy_k), a known jitter of up to 6 pixels and 2 degrees (frame 0 is
not moved).  The offsets are whole half pixels and the angles whole steps of
360/1024 degrees, the grids the search ends on.  With SHAKE_FADE and
TWIST_FADE 0 every output frame must show the texture within a pixel and
0.2 degrees of where frame 0 shows it; the residual of each output frame is
found by fitting the known texture to it, coarse to fine.

    render_unshake.py NRVHOST
"""
import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "motion", "tests"))
from render_motion import read_png, write_png  # noqa: E402

W, H = 192, 144
CX, CY = W / 2, H / 2
STEP = 360.0 / 1024


def texture(x, y):
    return (128 + 50 * math.sin(x * 0.45 + 0.3) * math.cos(y * 0.37) + 40 * math.sin((x + 2 * y) * 0.23),
            120 + 60 * math.cos(x * 0.33 - y * 0.27) + 30 * math.sin(y * 0.41 + 1.0),
            130 + 45 * math.sin(x * 0.15 + y * 0.31) * math.sin(x * 0.47) + 35 * math.cos(y * 0.39))


def source_point(x, y, dx, dy, degrees):
    # Pixel (x, y) of a picture turned by -degrees about the centre and moved
    # by (dx, dy) shows the texture here.
    a = math.radians(degrees)
    u, v = x - CX - dx, y - CY - dy
    return CX + u * math.cos(a) - v * math.sin(a), CY + u * math.sin(a) + v * math.cos(a)


def frame(dx, dy, degrees):
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            row.extend(min(255, max(0, int(round(c)))) for c in texture(*source_point(x, y, dx, dy, degrees)))
        rows.append(row)
    return rows


POINTS = [(int(CX - 50 + 100 * i / 19), int(CY - 40 + 80 * j / 14)) for i in range(20) for j in range(15)]


def misfit(rows, points, dx, dy, degrees):
    total = 0
    for x, y in points:
        want = texture(*source_point(x, y, dx, dy, degrees))
        got = rows[y][x]
        total += sum(abs(got[k] - want[k]) for k in range(3))
    return total


def residual(rows):
    # Coarse to fine: the offset and angle whose picture fits best.
    coarse = POINTS[::3]
    best = min(((misfit(rows, coarse, dx / 2, dy / 2, a / 2), dx / 2, dy / 2, a / 2)
                for dx in range(-6, 7) for dy in range(-6, 7) for a in range(-4, 5)))
    _, bx, by, ba = best
    best = min(((misfit(rows, POINTS, bx + i / 8, by + j / 8, ba + k / 10), bx + i / 8, by + j / 8, ba + k / 10)
                for i in range(-4, 5) for j in range(-4, 5) for k in range(-5, 6)))
    return best[1:]


def main():
    nrvhost = sys.argv[1]
    rng = random.Random(29)
    jitter = [(0.0, 0.0, 0.0)]
    for _ in range(23):
        jitter.append((rng.randint(-12, 12) / 2, rng.randint(-12, 12) / 2, rng.randint(-5, 5) * STEP))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work
        clip = os.path.join(work, "clip")
        out = os.path.join(work, "out")
        os.mkdir(clip)
        os.mkdir(out)
        for i, (dx, dy, a) in enumerate(jitter):
            write_png(os.path.join(clip, "f%04d.png" % i), W, H, frame(dx, dy, a))
        keyframes = os.path.join(work, "unshake.xml")
        # A search of 32 x 32 pixels (room for a jitter step of 12 pixels
        # each way), rings up to 21.6 pixels.
        with open(keyframes, "w") as f:
            f.write('<KEYFRAME POSITION="0"><UNSHAKE SHAKE_FADE="0" TWIST_FADE="0" DRAW_VECTORS="0" '
                    'BLOCK_W="16.6666667" BLOCK_H="22.2222222" SAMPLE_R="30"></UNSHAKE></KEYFRAME>\n')
        subprocess.run([nrvhost, "render", "unshake", "--in", os.path.join(clip, "f%04d.png"),
                        "--out", os.path.join(out, "o%04d.png"), "--keyframes", keyframes, "--rate", "25"],
                       check=True)
        for i in range(24):
            _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
            dx, dy, a = residual(rows)
            if math.hypot(dx, dy) > 1 or abs(a) > 0.2:
                failures.append("frame %d (jitter %.1f, %.1f, %.3f degrees) is off by %.3f, %.3f, %.2f degrees" %
                                (i, jitter[i][0], jitter[i][1], jitter[i][2], dx, dy, a))
    for f in failures:
        print(f)
    print("render_unshake: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
