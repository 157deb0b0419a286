#!/usr/bin/env python3
"""Writes the named-colour list of the colour-list dock: color_list/col.txt.

One colour a line, UTF-8: a name, "#" and six hexadecimal digits (the form the
list reads). The list holds a grey ramp, the hue circle in twelve steps at full
and at half saturation, and a few skin, paper and ink tones that painters reach
for, with Japanese names.

Run from the repository root:  python3 resources/tools/make_color_list.py
"""
import colorsys
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "color_list", "col.txt")

HUES = ["赤", "橙", "黄", "黄緑", "緑", "青緑", "水色", "空色", "青", "青紫", "紫", "赤紫"]

TONES = [
    ("肌色 明", (255, 228, 206)),
    ("肌色", (250, 208, 176)),
    ("肌色 影", (226, 166, 140)),
    ("髪 茶", (110, 72, 48)),
    ("髪 黒", (40, 36, 44)),
    ("紙 白", (250, 248, 240)),
    ("紙 生成り", (240, 232, 212)),
    ("墨", (30, 30, 34)),
    ("セピア", (112, 66, 20)),
    ("影 青", (120, 130, 170)),
    ("影 紫", (140, 120, 160)),
]


def hex_line(name, rgb):
    return "%s#%02x%02x%02x" % ((name,) + tuple(int(c) for c in rgb))


def main():
    lines = [hex_line("白", (255, 255, 255))]
    for step in range(9, 0, -1):
        v = round(255 * step / 10)
        lines.append(hex_line("グレー %d%%" % (100 - step * 10), (v, v, v)))
    lines.append(hex_line("黒", (0, 0, 0)))
    for sat, label in ((1.0, ""), (0.5, " 淡")):
        for i, name in enumerate(HUES):
            r, g, b = colorsys.hsv_to_rgb(i / len(HUES), sat, 1.0)
            lines.append(hex_line(name + label, (round(r * 255), round(g * 255), round(b * 255))))
    for name, rgb in TONES:
        lines.append(hex_line(name, rgb))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
