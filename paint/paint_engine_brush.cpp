// The paint engine's calls into the brush engine: the engine's services seen
// through the brush engine's host interface, and the brush engine it owns.
#include "paint/paint_engine.h"

#include "paint/brush_engine.h"
#include "picture/pic.h"

namespace {

// Hands the brush engine the paint engine's services by forwarding each call to the paint engine;
// where there is no picture or no paper, the sizes, stride and selection flag come out as 0
// instead of being forwarded.
class c_paint_engine_brush_host : public c_brush_host {
public:
    explicit c_paint_engine_brush_host(c_paint_engine* pe) : m_pe(pe) {}

    int pic_width() const override { return m_pe->pic() ? m_pe->pic()->width() : 0; }
    int pic_height() const override { return m_pe->pic() ? m_pe->pic()->height() : 0; }
    int paper_width() const override { return m_pe->paper() ? m_pe->paper()->grid_width() : 0; }
    int paper_height() const override { return m_pe->paper() ? m_pe->paper()->grid_height() : 0; }
    bool prepare_rect(int x, int y, int w, int h) override { return m_pe->prepare_rect(x, y, w, h); }
    uint16_t* paper_pixel(int x, int y) override { return m_pe->paper_pixel(x, y); }
    bool sample_pixel(int x, int y, uint16_t* out) override { return m_pe->sample_pixel(x, y, out); }
    // The paper image's row stride in 16-bit units; 0 while the paper has no image, so a brush
    // must not step rows by it then.
    int paper_stride() const override
    {
        c_paper_image* im = m_pe->paper() ? m_pe->paper()->image() : nullptr;
        return im ? int(im->stride16) : 0;
    }
    uint8_t* mask_pixel(int x, int y) override { return m_pe->mask_pixel(x, y); }
    const uint8_t* mask_row(int x, int y) override { return m_pe->mask_row(x, y); }
    uint16_t* paper_alpha_pixel(int x, int y) override { return m_pe->paper_alpha_pixel(x, y); }
    bool is_painting_layer() const override { return m_pe->is_painting_layer(); }
    bool is_painting_selection() const override { return m_pe->is_painting_selection(); }
    // Without an active tool the kind reported is 2.
    int active_tool_kind() const override { return m_pe->active_tool() ? m_pe->active_tool()->kind : 2; }
    // The record taken and sanitised when the stroke opened, not the tool's live record, so edits
    // to the tool mid-stroke do not reach the brush.
    const c_brush_param& active_tool_param() const override { return m_pe->stroke_param(); }
    rgb24 fore_color() const override { return m_pe->param().fore; }
    rgb24 back_color() const override { return m_pe->param().back; }
    bool transparent_color() const override { return m_pe->param().transparent; }
    int selection_flag() const override { return m_pe->pic() ? m_pe->pic()->data_flag() : 0; }
    // The flag is narrowed to uint8_t, so only its low 8 bits reach the picture; without a picture
    // the call does nothing.
    void set_selection_flag(int flag) override
    {
        if (m_pe->pic())
            m_pe->pic()->set_data_flag(uint8_t(flag));
    }
    void refresh_display() override { m_pe->refresh_display(); }

private:
    // Not owned: the paint engine owns the brush engine, which owns this host.
    c_paint_engine* m_pe;
};

// The brush engine of one paint engine, with the host it paints through.
class c_paint_brush_engine : public c_brush_engine {
public:
    // The base keeps the host's address only; the host is made right after it.
    explicit c_paint_brush_engine(c_paint_engine* pe) : c_brush_engine(&m_adapter), m_adapter(pe) {}

private:
    c_paint_engine_brush_host m_adapter;
};

} // namespace

// Defined here, where c_brush_engine is a complete type, so the header can hold brush_engine_ptr
// with that type left incomplete.
void brush_engine_deleter::operator()(c_brush_engine* e) const { delete e; }

brush_engine_ptr make_brush_engine(c_paint_engine* owner) { return brush_engine_ptr(new c_paint_brush_engine(owner)); }

void brush_engine_begin_stroke(c_brush_engine* be)
{
    if (be)
        be->begin_stroke();
}

void brush_engine_end_stroke(c_brush_engine* be)
{
    if (be)
        be->end_stroke();
}

// Event values other than 0, 1 and 2 are ignored, like a null engine.
void brush_engine_pen(c_brush_engine* be, int event, double x, double y, double pressure, double time)
{
    if (!be)
        return;
    if (event == 0)
        be->pen_down(x, y, pressure, time);
    else if (event == 1)
        be->pen_move(x, y, pressure, time);
    else if (event == 2)
        be->pen_up(x, y, pressure, time);
}

void brush_engine_curve(c_brush_engine* be, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                        double y3, double p0, double p1)
{
    if (be)
        be->curve_segment(x0, y0, x1, y1, x2, y2, x3, y3, p0, p1);
}

void brush_engine_set_ended(c_brush_engine* be)
{
    if (be)
        be->set_pen_up();
}

// A null engine never counts as ended.
bool brush_engine_is_ended(const c_brush_engine* be) { return be && be->is_pen_up(); }
