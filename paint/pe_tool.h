// One tool slot of a paint engine: its kind, its brush parameter record and its id.
// Kinds the engine uses: 2 brush, 3 eraser, 5 selection brush, 6 selection eraser.
#pragma once

#include "paint/brush_param.h"

struct c_pe_tool {
    int kind = 2;
    c_brush_param param;
    int id = -1; // the engine's default tool keeps -1
};
