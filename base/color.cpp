/*
 * Converts between integer HSV and 8-bit RGB. Both forward conversions wrap the hue and compute
 * the intermediate channels p, q and t, and by_sector places them according to the 60-degree
 * sector. The reverse conversion takes the hue from whichever channel is largest.
 */
#include "base/color.h"

#include <algorithm>

namespace zk {

namespace {
int wrap_hue(int h)
{
    // The C++ remainder keeps the sign, so -30 stays -30 and then becomes 330.
    h %= 360;
    return h < 0 ? h + 360 : h;
}

rgb24 by_sector(int sector, int v, int p, int q, int t)
{
    switch (sector) {
    case 0: return rgb24(uint8_t(v), uint8_t(t), uint8_t(p));
    case 1: return rgb24(uint8_t(q), uint8_t(v), uint8_t(p));
    case 2: return rgb24(uint8_t(p), uint8_t(v), uint8_t(t));
    case 3: return rgb24(uint8_t(p), uint8_t(q), uint8_t(v));
    case 4: return rgb24(uint8_t(t), uint8_t(p), uint8_t(v));
    // Sector 5, and any other value, covers magenta back to red.
    default: return rgb24(uint8_t(v), uint8_t(p), uint8_t(q));
    }
}
} // namespace

rgb24 hsv_to_rgb(int h, int s, int v)
{
    if (s == 0)
        return rgb24(uint8_t(v), uint8_t(v), uint8_t(v));
    h = wrap_hue(h);
    // This is the position within the sector, scaled to 0..359.
    const int f = (6 * h) % 360;
    const int p = v * (255 - s) / 255;
    // 65280 is 255 * 256, so q and t carry eight extra bits. For example, h = 90 and s = v = 255
    // give f = 180 and q = t = 127, and sector 1 yields (127, 255, 0).
    const int q = (v * (65280 - (256 * s * f) / 360) / 255) / 256;
    const int t = (v * (65280 - (256 * s * (360 - f)) / 360) / 255) / 256;
    return by_sector(h / 60, v, p, q, t);
}

rgb24 hsv_to_rgb_fast(int h, int s, int v)
{
    if (s == 0)
        return rgb24(uint8_t(v), uint8_t(v), uint8_t(v));
    h = wrap_hue(h);
    // 1092 / 256 is about 256 / 60, so f is the position within the sector on a 0..255 scale; h =
    // 90 gives 128. The shifts by 8 stand in for divisions by 255, so results can come out one
    // lower.
    const int f = ((1092 * h + 128) / 256) % 256;
    const int p = (v * (255 - s)) >> 8;
    const int q = (v * (255 - ((s * f) >> 8))) >> 8;
    const int t = (v * (255 - ((s * (255 - f)) >> 8))) >> 8;
    return by_sector(h / 60, v, p, q, t);
}

hsv rgb_to_hsv(int r, int g, int b)
{
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    const int d = mx - mn;
    // Black (mx = 0) has d = 0 and keeps saturation 0, so the division is never reached.
    const int s = d >= 1 ? 255 * d / mx : 0;
    int h = 0;
    if (s >= 1) {
        // Green is tested first, so a tie between red and green uses the green formula.
        if (g == mx)
            h = 120 + 60 * (b - r) / d;
        else if (b != mx) {
            h = 60 * (g - b) / d;
            if (g < b)
                h += 360;
        } else
            h = 240 + 60 * (r - g) / d;
    }
    // A red-max hue just below 0 truncates to 0 and then gains 360: r = 255, g = 0, b = 1 gives
    // 360, which is folded back to 0 here.
    if (h == 360)
        h = 0;
    return hsv(h, uint8_t(s), uint8_t(mx));
}

} // namespace zk
