// The paint engine's calls into the brush engine. Until a brush engine is
// linked in, a paint engine has none: strokes open, capture and close as
// usual and lay no paint.
#include "paint/paint_engine.h"

void brush_engine_deleter::operator()(c_brush_engine*) const {}

brush_engine_ptr make_brush_engine(c_paint_engine*)
{
    return brush_engine_ptr();
}

void brush_engine_begin_stroke(c_brush_engine*) {}
void brush_engine_end_stroke(c_brush_engine*) {}
void brush_engine_pen(c_brush_engine*, int, double, double, double, double) {}
void brush_engine_curve(c_brush_engine*, double, double, double, double, double, double, double, double, double,
                        double)
{
}
void brush_engine_set_ended(c_brush_engine*) {}
bool brush_engine_is_ended(const c_brush_engine*)
{
    return false;
}
