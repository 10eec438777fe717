#!/usr/bin/env python3
"""Draws the updater's icons (a page with a downward arrow on a rounded tile)
into res/ at the sizes the resource collection ships. Pure standard library."""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)


def coverage(inside, x, y, samples=4):
    hit = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hit += 1
    return hit / (samples * samples)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        n, c = len(points), False
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c
    return inside


def draw(size):
    s = size / 128.0
    layers = [
        (rounded_rect(4 * s, 4 * s, 124 * s, 124 * s, 22 * s), (28, 92, 170)),
        (polygon([(34 * s, 18 * s), (78 * s, 18 * s), (96 * s, 36 * s), (96 * s, 110 * s), (34 * s, 110 * s)]), (250, 250, 250)),
        (polygon([(78 * s, 18 * s), (96 * s, 36 * s), (78 * s, 36 * s)]), (200, 210, 225)),
        (polygon([(58 * s, 42 * s), (72 * s, 42 * s), (72 * s, 70 * s), (84 * s, 70 * s), (65 * s, 96 * s), (46 * s, 70 * s), (58 * s, 70 * s)]), (226, 58, 48)),
    ]
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            r = g = b = a = 0.0
            for inside, col in layers:
                c = coverage(inside, x, y)
                if c:
                    r = r * (1 - c) + col[0] * c
                    g = g * (1 - c) + col[1] * c
                    b = b * (1 - c) + col[2] * c
                    a = a * (1 - c) + 255 * c
            row += bytes((int(r), int(g), int(b), int(a)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "res")
    for size in SIZES:
        with open(os.path.join(out, "KorvaneReaderUpgrade-%dx%d.png" % (size, size)), "wb") as f:
            f.write(png(size, draw(size)))


if __name__ == "__main__":
    main()
