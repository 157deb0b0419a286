// The paint engine's colours and default tool, and the record a painting tool
// hands to the paint manager at the start of a stroke.
#pragma once

#include "base/types.h"
#include "paint/pe_tool.h"

class c_paint_param {
public:
    virtual ~c_paint_param() = default;

    rgb24 fore{0, 0, 0};
    rgb24 back{0, 0, 0};
    bool transparent = false;
    // The engine's tool before any slot is selected: kind 2, default brush, id -1.
    c_pe_tool default_tool;
};

// What a tool hands over at a stroke's start: the brush block in use (not
// owned; may be none), the active and the inactive colour and the transparent flag.
struct brush_snapshot {
    c_brush_param* brush = nullptr;
    rgb24 color{0, 0, 0};
    rgb24 back_color{0, 0, 0};
    bool transparent = false;
};
