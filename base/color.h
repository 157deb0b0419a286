#pragma once
// Integer HSV <-> RGB conversions of the colour manager and the colour wheel.
// Integer division truncates toward zero throughout. A hue outside 0..359 is taken
// modulo 360 first.
#include "base/types.h"

namespace zk {

rgb24 hsv_to_rgb(int h, int s, int v);
// The faster variant used to paint the colour wheel (8-bit sector position).
rgb24 hsv_to_rgb_fast(int h, int s, int v);
hsv rgb_to_hsv(int r, int g, int b);

} // namespace zk

// A colour as RGB and its HSV: the colour manager's colours and the element of
// the swatch palettes.
struct color_entry {
    rgb24 rgb;
    hsv hsv_value;
    color_entry() = default;
    explicit color_entry(const hsv& c) : rgb(zk::hsv_to_rgb(c.h, c.s, c.v)), hsv_value(c) {}
};
