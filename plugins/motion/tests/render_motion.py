#!/usr/bin/env python3
"""nrvhost render motion over two generated 12-frame clips.

1. A textured square moving 2 pixels right and 1 down a frame, stabilised
   ("Track previous frame", "Stabilize Subpixel", RETURN_SPEED 0): in the
   output the square stays within a pixel of where it was in the first frame,
   and the save mode writes dx 8, dy 4 on every line of the tracking file.
2. The square turning 1 degree a frame about the frame centre: every line
   holds an angle within 0.25 degrees of 1, and the output's middle stays as
   in the first frame.

    render_motion.py NRVHOST
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def write_png(path, w, h, rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            n = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = w * n
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * n:x * n + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def texture(x, y):
    g = 150 + 60 * math.sin(x / 4.0) + 40 * math.cos(y / 5.0)
    return (int(g), int(300 - g), int(0.5 * g + 100))


GREY = (90, 90, 90)


def square_frame(w, h, x0, y0, side):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            inside = x0 <= x < x0 + side and y0 <= y < y0 + side
            row.extend(texture(x - x0, y - y0) if inside else GREY)
        rows.append(row)
    return rows


def turned(base, w, h, degrees):
    # The point (u, v) from the centre lands at (u cos a - v sin a, u sin a +
    # v cos a): each output pixel takes the input at the inverse turn, bilinear.
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    cx, cy = w / 2, h / 2
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            u, v = x + 0.5 - cx, y + 0.5 - cy
            sx, sy = cx + c * u + s * v - 0.5, cy - s * u + c * v - 0.5
            x0, y0 = math.floor(sx), math.floor(sy)
            fx, fy = sx - x0, sy - y0
            def at(px, py):
                px, py = min(max(px, 0), w - 1), min(max(py, 0), h - 1)
                return base[py][px * 3:px * 3 + 3]
            p00, p01, p10, p11 = at(x0, y0), at(x0 + 1, y0), at(x0, y0 + 1), at(x0 + 1, y0 + 1)
            for k in range(3):
                top = p00[k] * (1 - fx) + p01[k] * fx
                bottom = p10[k] * (1 - fx) + p11[k] * fx
                row.append(int(top * (1 - fy) + bottom * fy + 0.5))
        rows.append(row)
    return rows


def centroid(rows):
    sx = sy = n = 0
    for y, row in enumerate(rows):
        for x, p in enumerate(row):
            if sum(p) == 0:
                continue  # uncovered by the moved picture
            if sum(abs(p[k] - GREY[k]) for k in range(3)) > 30:
                sx, sy, n = sx + x, sy + y, n + 1
    return (sx / n, sy / n) if n else (-1, -1)


def render(nrvhost, work, name, attributes):
    keyframes = os.path.join(work, name + ".xml")
    with open(keyframes, "w") as f:
        f.write('<KEYFRAME POSITION="0"><MOTION %s></MOTION></KEYFRAME>\n' % attributes)
    out = os.path.join(work, name + "_out")
    os.mkdir(out)
    subprocess.run([nrvhost, "render", "motion", "--in", os.path.join(work, name, "f%04d.png"),
                    "--out", os.path.join(out, "o%04d.png"), "--keyframes", keyframes, "--rate", "25"],
                   check=True)
    return out


def tracking_lines(work, name):
    path = os.path.join(work, "nrv-%d" % os.geteuid(), name)
    lines = [l.split() for l in open(path).read().splitlines()]
    return [(int(a), int(b), int(c), float(d)) for a, b, c, d in lines]


def main():
    nrvhost = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.environ["TMPDIR"] = work

        # The moving square.
        os.mkdir(os.path.join(work, "moving"))
        for i in range(12):
            write_png(os.path.join(work, "moving", "f%04d.png" % i), 160, 120,
                      square_frame(160, 120, 50 + 2 * i, 40 + i, 40))
        out = render(nrvhost, work, "moving",
                     'RETURN_SPEED="0" TRACKING_OBJECT="1" ACTION_TYPE="1" TRACKING_TYPE="1" '
                     'TRACKING_FILE="/tmp/moving" DRAW_VECTORS="0"')
        first = None
        for i in range(12):
            _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
            c = centroid(rows)
            first = first or c
            if abs(c[0] - first[0]) > 1 or abs(c[1] - first[1]) > 1:
                failures.append("moving: frame %d has the square at %.2f, %.2f, not %.2f, %.2f" %
                                (i, c[0], c[1], first[0], first[1]))
        lines = tracking_lines(work, "moving")
        if [l[0] for l in lines] != list(range(1, 12)):
            failures.append("moving: tracking file frames %s" % [l[0] for l in lines])
        for frame, dx, dy, _ in lines:
            if (dx, dy) != (8, 4):
                failures.append("moving: frame %d saved dx %d, dy %d" % (frame, dx, dy))

        # The turning square.
        os.mkdir(os.path.join(work, "turning"))
        base = square_frame(200, 200, 60, 60, 80)
        for i in range(12):
            write_png(os.path.join(work, "turning", "f%04d.png" % i), 200, 200, turned(base, 200, 200, i))
        out = render(nrvhost, work, "turning",
                     'RETURN_SPEED="0" ROTATE_RETURN_SPEED="0" TRACKING_OBJECT="1" ACTION_TYPE="1" '
                     'TRACKING_TYPE="1" TRACKING_FILE="/tmp/turning" DRAW_VECTORS="0"')
        for frame, dx, dy, angle in tracking_lines(work, "turning"):
            if abs(angle - 1) > 0.25:
                failures.append("turning: frame %d measured %.3f degrees" % (frame, angle))
        _, _, reference = read_png(os.path.join(out, "o0000.png"))
        for i in range(1, 12):
            _, _, rows = read_png(os.path.join(out, "o%04d.png" % i))
            diff = sum(abs(rows[y][x][0] - reference[y][x][0]) for y in range(80, 120) for x in range(80, 120))
            if diff / 1600 > 25:
                failures.append("turning: frame %d differs by %.1f in the middle" % (i, diff / 1600))
    for f in failures:
        print(f)
    print("render_motion: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
