#!/usr/bin/env python3
"""Makes the brush tips and paper textures that ship beside the programs.

Every image is drawn procedurally here from a fixed seed, so running the script
again gives the same bytes. Output: 8-bit greyscale PNG files under
resources/brush_bitmap/ (tips: dark = covered, white = not covered) and
resources/texture/ (tileable paper grains).

    python3 resources/tools/make_brush_resources.py
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of grey values 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        raw.extend(bytes(max(0, min(255, int(v))) for v in row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


class Rand:
    """A small fixed linear congruential generator (the same bytes on every run)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0


def lattice(seed, size):
    r = Rand(seed)
    return [[r.next() for _ in range(size)] for _ in range(size)]


def value_noise(width, height, cells, seed):
    """Smooth periodic noise in 0..1 with `cells` lattice cells across the image."""
    grid = lattice(seed, cells)
    out = []
    for y in range(height):
        fy = y * cells / height
        j = int(fy)
        ty = fy - j
        ty = ty * ty * (3 - 2 * ty)
        row = []
        for x in range(width):
            fx = x * cells / width
            i = int(fx)
            tx = fx - i
            tx = tx * tx * (3 - 2 * tx)
            a = grid[j % cells][i % cells]
            b = grid[j % cells][(i + 1) % cells]
            c = grid[(j + 1) % cells][i % cells]
            d = grid[(j + 1) % cells][(i + 1) % cells]
            top = a + (b - a) * tx
            bottom = c + (d - c) * tx
            row.append(top + (bottom - top) * ty)
        out.append(row)
    return out


def fractal(width, height, octaves, seed, base_cells=4):
    total = [[0.0] * width for _ in range(height)]
    amp = 1.0
    norm = 0.0
    cells = base_cells
    for o in range(octaves):
        layer = value_noise(width, height, cells, seed + o * 7919)
        for y in range(height):
            trow = total[y]
            lrow = layer[y]
            for x in range(width):
                trow[x] += lrow[x] * amp
        norm += amp
        amp *= 0.5
        cells *= 2
    return [[v / norm for v in row] for row in total]


def tip(size, coverage):
    """coverage(u, v) in 0..1 with u, v in -1..1 -> grey tip (255 - 255 × coverage), 4× supersampled."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = 0.0
            for sy in range(2):
                for sx in range(2):
                    u = ((x + (sx + 0.5) / 2) / size) * 2 - 1
                    v = ((y + (sy + 0.5) / 2) / size) * 2 - 1
                    acc += max(0.0, min(1.0, coverage(u, v)))
            row.append(round(255 - 255 * acc / 4))
        rows.append(row)
    return rows


def field_tip(size, coverage):
    """coverage(x, y, u, v) per pixel (no supersampling, for noise fields indexed by pixel)."""
    rows = []
    for y in range(size):
        rows.append([round(255 - 255 * coverage(x, y, (x + 0.5) / (size / 2) - 1, (y + 0.5) / (size / 2) - 1))
                     for x in range(size)])
    return rows


def smoothstep(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def save_tip(rel, size, coverage):
    write_png(os.path.join(ROOT, "brush_bitmap", rel + ".png"), size, size, tip(size, coverage))


def save_texture(rel, size, grey):
    write_png(os.path.join(ROOT, "texture", rel + ".png"), size, size, grey)


def main():
    # Hard round tip.
    save_tip("円", 200, lambda u, v: 1 - smoothstep(0.97, 1.0, math.hypot(u, v)))
    # Soft round tip.
    save_tip("円2", 200, lambda u, v: 1 - smoothstep(0.55, 1.0, math.hypot(u, v)))
    # Airbrush: coverage falls off from the centre.
    save_tip("円3", 200, lambda u, v: (1 - min(1.0, math.hypot(u, v))) ** 1.5)
    # Soft flat ellipse.
    save_tip("楕円2", 200, lambda u, v: 1 - smoothstep(0.6, 1.0, math.hypot(u, v / 0.45)))
    # Flat chisel with a heavier end, so rotation shows.
    save_tip("kaiten", 200,
             lambda u, v: (1 - smoothstep(0.85, 1.0, math.hypot(u, v / 0.22))) * (0.45 + 0.55 * (u + 1) / 2))
    # Spear: a long pointed blade.
    save_tip("槍", 200, lambda u, v: 1 - smoothstep(-0.04, 0.0, abs(u) - 0.25 * (1 - abs(v)) ** 1.3))
    # Small cross-hatch: two crossing strokes with rough edges.
    save_tip("ペケ削り_小", 128,
             lambda u, v: max(1 - smoothstep(0.08, 0.16, abs(u - v) / 1.414),
                              1 - smoothstep(0.08, 0.16, abs(u + v) / 1.414)) * (1 - smoothstep(0.85, 1.0, math.hypot(u, v))))

    # Felt: a round blob of fibrous noise.
    felt = fractal(200, 200, 4, 1201, 6)
    write_png(os.path.join(ROOT, "brush_bitmap", "velto１.png"), 200, 200,
              field_tip(200, lambda x, y, u, v: (1 - smoothstep(0.7, 1.0, math.hypot(u, v)))
                        * smoothstep(0.3, 0.7, felt[y][x])))

    # Bark: vertical ridged noise inside a soft square.
    bark = fractal(200, 200, 4, 3301, 4)

    def bark_cover(x, y, u, v):
        ridge = 0.5 + 0.5 * math.sin(u * 18 + bark[y][x] * 9)
        edge = 1 - smoothstep(0.75, 1.0, max(abs(u), abs(v)))
        return edge * (0.25 + 0.75 * ridge * bark[y][x] * 1.4)

    write_png(os.path.join(ROOT, "brush_bitmap", "自然", "BARK1.png"), 200, 200, field_tip(200, bark_cover))

    # Leaf: a pointed oval with a midrib.
    def leaf(u, v):
        w = 0.55 * (1 - v * v) ** 0.8 if abs(v) < 1 else 0.0
        body = 1 - smoothstep(w - 0.04, w, abs(u))
        rib = smoothstep(0.015, 0.04, abs(u))
        return body * (0.55 + 0.45 * rib)

    save_tip("自然/LEAF1", 200, leaf)

    # Paper grains and patterns (tileable).
    def grain(size, octaves, seed, cells, lo, hi):
        n = fractal(size, size, octaves, seed, cells)
        return [[round(lo + (hi - lo) * v) for v in row] for row in n]

    save_texture("basic_paper512", 512, grain(512, 4, 11, 32, 80, 255))
    save_texture("basic_paper", 256, grain(256, 4, 23, 32, 90, 255))
    save_texture("basicpaper", 256, grain(256, 3, 37, 64, 100, 255))
    # A checker of soft squares.
    test = []
    for y in range(128):
        row = []
        for x in range(128):
            cx = (x // 16 + y // 16) % 2
            row.append(230 if cx else 120)
        test.append(row)
    save_texture("test", 128, test)
    # Felt: fibre-like streaks.
    felt_n = fractal(256, 256, 4, 53, 4)
    felt_tex = [[round(110 + 145 * (0.5 + 0.5 * math.sin(2 * math.pi * 6 * x / 256 + felt_n[y][x] * 12))) for x in range(256)]
                for y in range(256)]
    save_texture("フェルト", 256, felt_tex)
    # Camouflage: three tones of blotches.
    camo_n = fractal(256, 256, 3, 71, 4)
    camo = [[60 if v < 0.42 else (150 if v < 0.58 else 240) for v in row] for row in camo_n]
    save_texture("迷彩柄", 256, camo)


if __name__ == "__main__":
    main()
