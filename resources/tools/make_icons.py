#!/usr/bin/env python3
"""Draws the icons of the client's buttons and layer list.

- icon/normal/*.png: the seven tool-box icons (16 x 16, with alpha);
- icon/cmd/undo.png, icon/cmd/redo.png: the tool bar's command buttons (16 x 16);
- icon/layer_visible1.bmp, icon/layer_visible0.bmp: the visibility button of a
  shown and a hidden layer (16 x 16), icon/folder_open.bmp, icon/folder_close.bmp:
  the folder button (20 x 20); 24-bit BMPs on the buttons' white ground.

Each icon is a list of filled shapes (polygons, thick segments, discs, rings) in
pixel coordinates, painted in order and sampled 4 x 4 per pixel, so edges are
smooth and the output is the same on every run.

Run from the repository root:  python3 resources/tools/make_icons.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "icon")
SS = 4  # samples per pixel side

INK = (40, 40, 48)
WOOD = (176, 112, 56)
METAL = (150, 150, 160)
PINK = (236, 130, 150)
BLUE = (70, 120, 210)
SEL = (40, 120, 220)
SKIN = (244, 204, 160)
GREEN = (40, 150, 80)
FOLDER = (236, 196, 80)
FOLDER_DARK = (190, 140, 40)


# ---------------------------------------------------------------- shapes
# A shape is (inside(x, y) -> bool, colour).

def seg(x0, y0, x1, y1, width, color):
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy
    half = width / 2

    def inside(x, y):
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= half * half

    return inside, color


def poly(points, color):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                c = not c
        return c

    return inside, color


def disc(cx, cy, r, color):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r), color


def arc(cx, cy, r, width, start, end, color):
    """Ring between the angles (degrees, counter-clockwise from +x, y down)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return (a - start) % 360 <= (end - start) % 360

    return inside, color


def rect(x0, y0, x1, y1, color):
    return (lambda x, y: x0 <= x <= x1 and y0 <= y <= y1), color


def dashed_rect(x0, y0, x1, y1, color, dash=2.0, width=1.0):
    """A dashed outline, as a selection is drawn."""
    def inside(x, y):
        h = width / 2
        on_v = (abs(x - x0) <= h or abs(x - x1) <= h) and y0 - h <= y <= y1 + h
        on_h = (abs(y - y0) <= h or abs(y - y1) <= h) and x0 - h <= x <= x1 + h
        if not (on_v or on_h):
            return False
        t = (x - x0) + (y - y0)
        return int(t // dash) % 2 == 0

    return inside, color


# ---------------------------------------------------------------- rendering

def render(size, shapes, ground=None):
    """-> rows of (r, g, b, a); ground: an opaque background colour or None."""
    rows = []
    n = SS * SS
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    px, py = x + (sx + 0.5) / SS, y + (sy + 0.5) / SS
                    col = ground
                    for inside, c in shapes:
                        if inside(px, py):
                            col = c
                    if col is not None:
                        r, g, b, a = r + col[0], g + col[1], b + col[2], a + 1
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def write_png(path, rows):
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_bmp(path, rows):
    """24-bit bottom-up BMP; alpha is dropped (the shapes are drawn on a ground)."""
    h, w = len(rows), len(rows[0])
    stride = (3 * w + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):
        line = bytes(c for px in row for c in (px[2], px[1], px[0]))
        pixels += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


# ---------------------------------------------------------------- the icons

def brush_shapes(tint=None):
    tip = tint or INK
    return [
        seg(14.5, 1.5, 8.5, 8.5, 2.6, WOOD),
        poly([(8.0, 6.6), (10.3, 8.9), (8.6, 10.6), (6.3, 8.3)], METAL),
        poly([(6.3, 8.3), (8.6, 10.6), (6.5, 13.5), (2.0, 14.8), (3.4, 10.4)], tip),
    ]


def eraser_shapes(color=PINK):
    return [
        poly([(9.5, 2.5), (14.5, 7.5), (8.5, 13.5), (3.5, 8.5)], color),
        poly([(3.5, 8.5), (6.0, 11.0), (4.0, 13.5), (1.5, 11.0)], BLUE),
        seg(1.5, 14.8, 14.5, 14.8, 1.0, INK),
        seg(9.5, 2.5, 14.5, 7.5, 0.8, INK),
        seg(14.5, 7.5, 6.0, 14.0, 0.8, INK),
        seg(9.5, 2.5, 1.5, 11.0, 0.8, INK),
    ]


def selection_frame():
    return [dashed_rect(0.8, 0.8, 15.2, 15.2, SEL)]


def hand_shapes():
    fingers = [(5.0, 3.0, 8.0), (7.5, 1.8, 8.0), (10.0, 2.4, 8.0), (12.3, 4.2, 8.5)]
    shapes = [seg(x, top, x, bottom, 2.3, SKIN) for x, top, bottom in fingers]
    shapes += [
        poly([(3.8, 7.5), (13.5, 7.5), (13.0, 11.5), (10.5, 15.0), (6.0, 15.0), (3.8, 11.5)], SKIN),
        seg(3.0, 12.0, 1.5, 8.2, 2.3, SKIN),
    ]
    outline = [seg(x - 1.15, top, x - 1.15, bottom, 0.6, INK) for x, top, bottom in fingers]
    outline += [seg(3.8, 11.5, 6.0, 15.0, 0.6, INK), seg(6.0, 15.0, 10.5, 15.0, 0.6, INK),
                seg(10.5, 15.0, 13.0, 11.5, 0.6, INK), seg(13.45, 4.2, 13.4, 11.4, 0.6, INK)]
    return shapes + outline


def rotate_shapes():
    return [
        arc(8, 8, 5.2, 2.0, 120, 60, GREEN),
        poly([(11.2, 0.8), (15.2, 4.8), (9.6, 5.6)], GREEN),
    ]


def spuit_shapes():
    return [
        seg(2.0, 14.0, 8.5, 7.5, 1.6, METAL),
        seg(2.0, 14.0, 4.5, 11.5, 1.8, INK),
        seg(7.0, 6.0, 10.0, 9.0, 2.0, INK),
        disc(11.6, 4.4, 3.3, INK),
    ]


def mirrored(shapes, size=16):
    return [((lambda x, y, f=inside: f(size - x, y)), c) for inside, c in shapes]


def undo_shapes():
    """A hook from the bottom round the right side to the top, arrow pointing left."""
    return [
        arc(8.5, 9.0, 4.6, 2.2, 270, 90, BLUE),
        seg(5.5, 13.6, 8.5, 13.6, 2.2, BLUE),
        poly([(1.2, 4.4), (7.4, 0.6), (7.4, 8.2)], BLUE),
    ]


def eye_shapes(open_eye):
    if not open_eye:
        return [arc(8, 3.5, 7.0, 1.2, 215, 325, (150, 150, 150))]
    return [
        poly([(1.0, 8.0)] + [(8 + 7 * math.cos(t), 8 - 4.6 * math.sin(t)) for t in
                             [i * math.pi / 12 for i in range(1, 12)]] + [(15.0, 8.0)] +
             [(8 + 7 * math.cos(t), 8 + 4.6 * math.sin(t)) for t in
              [math.pi - i * math.pi / 12 for i in range(1, 12)]], INK),
        poly([(2.6, 8.0)] + [(8 + 5.4 * math.cos(t), 8 - 3.4 * math.sin(t)) for t in
                             [i * math.pi / 12 for i in range(1, 12)]] + [(13.4, 8.0)] +
             [(8 + 5.4 * math.cos(t), 8 + 3.4 * math.sin(t)) for t in
              [math.pi - i * math.pi / 12 for i in range(1, 12)]], (255, 255, 255)),
        disc(8, 8, 2.6, INK),
    ]


def folder_shapes(open_folder):
    shapes = [
        poly([(2, 4), (8, 4), (9.5, 6), (18, 6), (18, 17), (2, 17)], FOLDER_DARK),
        poly([(2.8, 6.8), (17.2, 6.8), (17.2, 16.2), (2.8, 16.2)], FOLDER),
    ]
    if open_folder:
        shapes += [
            poly([(4.5, 9), (19.5, 9), (17.5, 17), (2, 17)], FOLDER_DARK),
            poly([(5.2, 9.8), (18.5, 9.8), (16.9, 16.2), (3.0, 16.2)], (250, 220, 120)),
        ]
    return shapes


def main():
    normal = os.path.join(OUT, "normal")
    cmd = os.path.join(OUT, "cmd")
    os.makedirs(normal, exist_ok=True)
    os.makedirs(cmd, exist_ok=True)
    tools = {
        "brush.png": brush_shapes(),
        "erase.png": eraser_shapes(),
        "sel_brush.png": selection_frame() + brush_shapes(SEL),
        "sel_erase.png": selection_frame() + eraser_shapes((160, 200, 250)),
        "hand.png": hand_shapes(),
        "rotate.png": rotate_shapes(),
        "spuit.png": spuit_shapes(),
    }
    for name, shapes in tools.items():
        write_png(os.path.join(normal, name), render(16, shapes))
    write_png(os.path.join(cmd, "undo.png"), render(16, undo_shapes()))
    write_png(os.path.join(cmd, "redo.png"), render(16, mirrored(undo_shapes())))
    white = (255, 255, 255)
    write_bmp(os.path.join(OUT, "layer_visible1.bmp"), render(16, eye_shapes(True), white))
    write_bmp(os.path.join(OUT, "layer_visible0.bmp"), render(16, eye_shapes(False), white))
    write_bmp(os.path.join(OUT, "folder_open.bmp"), render(20, folder_shapes(True), white))
    write_bmp(os.path.join(OUT, "folder_close.bmp"), render(20, folder_shapes(False), white))


if __name__ == "__main__":
    main()
