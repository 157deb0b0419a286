#!/usr/bin/env python3
"""Draws the tool cursors of the client: seven 32 x 32 ".cur" files.

Each cursor is black line art with a one-pixel white halo, so it shows on dark
and light pictures alike. The file is an icon directory with one entry (type 2,
the hotspot in the entry) pointing at a 32-bit bottom-up bitmap with alpha,
followed by its 1-bit mask.

Run from the repository root:  python3 resources/tools/make_cursors.py
"""
import math
import os
import struct

SIZE = 32
OUT = os.path.join(os.path.dirname(__file__), "..", "files", "cursor")


class Canvas:
    def __init__(self):
        self.ink = [[False] * SIZE for _ in range(SIZE)]

    def dot(self, x, y):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.ink[y][x] = True

    def line(self, x0, y0, x1, y1, dash=0):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err, n = dx + dy, 0
        while True:
            if not dash or (n // dash) % 2 == 0:
                self.dot(x0, y0)
            n += 1
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def circle(self, cx, cy, r, dash=0, start=0.0, end=360.0):
        steps = int(8 * r * math.pi)
        for i in range(steps):
            a = start + (end - start) * i / steps
            if dash and (i // dash) % 2:
                continue
            rad = math.radians(a)
            self.dot(round(cx + r * math.cos(rad)), round(cy + r * math.sin(rad)))

    def rect(self, x0, y0, x1, y1, dash=0):
        self.line(x0, y0, x1, y0, dash)
        self.line(x1, y0, x1, y1, dash)
        self.line(x1, y1, x0, y1, dash)
        self.line(x0, y1, x0, y0, dash)

    def fill_rect(self, x0, y0, x1, y1):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y)

    def pixels(self):
        """Rows top-down of (b, g, r, a): ink black, halo white, rest clear."""
        rows = []
        for y in range(SIZE):
            row = []
            for x in range(SIZE):
                if self.ink[y][x]:
                    row.append((0, 0, 0, 255))
                elif any(
                    0 <= x + dx < SIZE and 0 <= y + dy < SIZE and self.ink[y + dy][x + dx]
                    for dx in (-1, 0, 1)
                    for dy in (-1, 0, 1)
                ):
                    row.append((255, 255, 255, 255))
                else:
                    row.append((0, 0, 0, 0))
            rows.append(row)
        return rows


def cur_bytes(canvas, hot_x, hot_y):
    rows = canvas.pixels()
    xor = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_stride = (SIZE + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + bytes(mask)
    header = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, hot_x, hot_y, len(image), 6 + 16)
    return header + entry + image


def crosshair(c, gap=3, arm=5):
    m = SIZE // 2 - 1
    c.line(m - gap - arm, m, m - gap, m)
    c.line(m + gap, m, m + gap + arm, m)
    c.line(m, m - gap - arm, m, m - gap)
    c.line(m, m + gap, m, m + gap + arm)
    c.dot(m, m)


def brush():
    c = Canvas()
    crosshair(c)
    c.circle(25, 6, 4)
    c.fill_rect(24, 5, 26, 7)
    return c, 15, 15


def erase():
    c = Canvas()
    crosshair(c)
    c.rect(21, 2, 29, 9)
    c.line(21, 7, 29, 7)
    return c, 15, 15


def selbrush():
    c = Canvas()
    crosshair(c)
    c.circle(25, 6, 5, dash=10)
    return c, 15, 15


def selerase():
    c = Canvas()
    crosshair(c)
    c.rect(20, 1, 30, 10, dash=2)
    return c, 15, 15


def hand():
    c = Canvas()
    # Palm, four fingers and a thumb.
    c.rect(9, 14, 22, 26)
    for x in (9, 12, 15, 18):
        c.rect(x, 5, x + 3, 14)
    c.rect(22, 12, 26, 17)
    c.line(22, 12, 26, 8)
    return c, 15, 15


def rotate():
    c = Canvas()
    c.circle(15, 15, 10, start=40, end=340)
    # Arrow head at the end of the arc.
    ex, ey = 15 + round(10 * math.cos(math.radians(40))), 15 + round(10 * math.sin(math.radians(40)))
    c.line(ex, ey, ex + 5, ey - 1)
    c.line(ex, ey, ex + 1, ey - 5)
    c.dot(15, 15)
    return c, 15, 15


def spuit():
    c = Canvas()
    # A dropper from the lower left tip to the bulb at the upper right.
    c.line(1, 30, 14, 17)
    c.line(3, 30, 16, 17)
    c.line(1, 28, 14, 15)
    c.rect(14, 11, 20, 17)
    c.circle(23, 8, 4)
    c.fill_rect(22, 7, 24, 9)
    return c, 1, 30


CURSORS = {
    "brush.cur": brush,
    "erase.cur": erase,
    "selbrush.cur": selbrush,
    "selerase.cur": selerase,
    "hand.cur": hand,
    "rotate.cur": rotate,
    "spuit.cur": spuit,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in CURSORS.items():
        canvas, hx, hy = draw()
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(cur_bytes(canvas, hx, hy))


if __name__ == "__main__":
    main()
