// Paint engine: tool slots, colours, strokes and the paper.
#include "paint/paint_engine.h"

#include "picture/backend.h"
#include "picture/pic.h"

#include <QDebug>

#include <algorithm>
#include <new>
#include <cstring>
#include <string>

// ---- tool slots -----------------------------------------------------------------

c_paint_engine_impl::c_paint_engine_impl()
{
    for (int i = 0; i < tool_count; ++i) {
        auto* t = new c_pe_tool;
        t->id = i;
        t->kind = i == 1 ? 3 : i == 2 ? 5 : i == 3 ? 6 : 2;
        tools.push_back(t);
    }
}

c_paint_engine_impl::~c_paint_engine_impl() { tools.delete_all(); }

c_pe_tool* c_paint_engine_impl::find_tool_by_kind(int kind)
{
    auto it = kind_cache.find(kind);
    if (it != kind_cache.end())
        return it->second;
    for (c_pe_tool* t : tools)
        if (t->kind == kind) {
            kind_cache[kind] = t;
            return t;
        }
    return nullptr;
}

// ---- engine ------------------------------------------------------------------------

c_paint_engine::c_paint_engine(c_pic* pic)
    : impl_(std::make_unique<c_paint_engine_impl>()), pic_(pic),
      paper_(std::make_unique<c_paper_rgb>(pic ? pic->width() : 0, pic ? pic->height() : 0, pic)),
      active_tool_(&param_.default_tool), undo_(std::make_unique<c_undo_mgr>(pic, this, 20))
{
    brush_engine_ = make_brush_engine(this);
}

c_paint_engine::~c_paint_engine()
{
    // Records may own layers whose destruction needs nothing of the engine;
    // the order follows the ownership: paper, brush engine, history, tools.
    paper_.reset();
    brush_engine_.reset();
    pending_paint_undo.reset();
    pending_select_undo.reset();
    folder_tile_.reset();
    undo_.reset();
    impl_.reset();
}

bool c_paint_engine::can_undo() const { return undo_ && !is_painting() && undo_->can_undo(); }

bool c_paint_engine::can_redo() const { return undo_ && !is_painting() && undo_->can_redo(); }

void c_paint_engine::set_active_tool_id(int id)
{
    if (id < 0 || id >= c_paint_engine_impl::tool_count)
        return;
    active_tool_ = impl_->tool(id);
}

void c_paint_engine::select_tool_kind(int kind)
{
    if (active_tool_->kind == kind)
        return;
    if (c_pe_tool* t = impl_->find_tool_by_kind(kind))
        active_tool_ = t;
}

void c_paint_engine::set_color_rgb(int r, int g, int b) { param_.fore = rgb24(uint8_t(r), uint8_t(g), uint8_t(b)); }

void c_paint_engine::set_back_color_rgb(int r, int g, int b)
{
    param_.back = rgb24(uint8_t(r), uint8_t(g), uint8_t(b));
}

void c_paint_engine::set_transp_color(bool on) { param_.transparent = on; }

void c_paint_engine::tool_set_param_double(c_pe_tool* tool, int category, int id, double value)
{
    tool_set_brush_param_double(tool, category, id, value);
}

double c_paint_engine::tool_get_param_double(const c_pe_tool* tool, int category, int id, double def)
{
    return tool_get_brush_param_double(tool, category, id, def);
}

namespace {

bool is_layer_kind(int kind) { return kind == 2 || kind == 3 || kind == 8 || kind == 33; }

bool is_selection_kind(int kind) { return kind == 5 || kind == 6 || kind == 7 || kind == 34; }

} // namespace

void c_paint_engine::begin_paint()
{
    int kind = active_tool_->kind;
    if (is_layer_kind(kind))
        prepare_paint(1);
    else if (is_selection_kind(kind))
        prepare_paint(3);
    else {
        qDebug("begin_paint error");
        throw "error";
    }
}

void c_paint_engine::prepare_paint(int mode)
{
    if (mode != 1 && mode != 3)
        throw "nop";
    if (!pic_)
        throw "error";
    // An open stroke continues unchanged, its mode included: dropping the paper
    // marks now would lose the paint of tiles not yet written back.
    if (stroke_open)
        return;
    if (paint_mode_ != mode) {
        pic_->clear_paper_marks();
        paint_mode_ = mode;
    }
    if (mode == 1 && !in_list(pic_->current_layer()))
        throw "error"; // nothing to paint on
    // Decided before the stroke opens, so no client cuts it anywhere else: a
    // refused stroke opens nothing and its pen lines are ignored.
    if (mode == 1 && !room_for_layers(0, "stroke"))
        return;
    stroke_param_ = brush_param_sanitized(active_tool_->param);
    bool opacity = active_tool_->kind == 2 && stroke_param_.ps_opacity < 256 && !param_.transparent;
    std::unique_ptr<c_undo_paint_layer> paint_rec;
    std::unique_ptr<c_undo_select_data> select_rec;
    if (mode == 1) {
        c_layer* l = pic_->current_layer();
        paint_rec = std::make_unique<c_undo_paint_layer>(l, pic_->tiles_x(), pic_->tiles_y());
    } else {
        select_rec = std::make_unique<c_undo_select_data>(pic_->tiles_x(), pic_->tiles_y(), pic_->data_flag() != 0);
    }
    // Nothing above can have changed the picture; from here on nothing throws.
    stroke_open = true;
    opacity_mode = opacity;
    if (opacity_mode)
        set_all_paper_states(0);
    folder_tile_.reset();
    pending_paint_undo = std::move(paint_rec);
    pending_select_undo = std::move(select_rec);
    undo_->clear_redo();
    pen_up_flag = false;
    if (brush_engine_)
        brush_engine_begin_stroke(brush_engine_.get());
}

void c_paint_engine::pen_first(double x, double y, double pressure, double time)
{
    if (!stroke_open)
        return;
    pen_down = true;
    if (brush_engine_)
        brush_engine_pen(brush_engine_.get(), 0, x, y, pressure, time);
}

void c_paint_engine::pen_move(double x, double y, double pressure, double time)
{
    if (!stroke_open || !pen_down)
        return;
    if (brush_engine_)
        brush_engine_pen(brush_engine_.get(), 1, x, y, pressure, time);
}

void c_paint_engine::pen_up(double x, double y, double pressure, double time)
{
    if (!stroke_open || !pen_down)
        return;
    if (brush_engine_)
        brush_engine_pen(brush_engine_.get(), 2, x, y, pressure, time);
    pen_down = false;
}

void c_paint_engine::set_pen_up()
{
    pen_up_flag = true;
    if (brush_engine_)
        brush_engine_set_ended(brush_engine_.get());
}

bool c_paint_engine::is_pen_up() const
{
    return brush_engine_ ? brush_engine_is_ended(brush_engine_.get()) : pen_up_flag;
}

void c_paint_engine::paint_curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                                 double p0, double p1)
{
    if (!stroke_open)
        return;
    if (brush_engine_)
        brush_engine_curve(brush_engine_.get(), x0, y0, x1, y1, x2, y2, x3, y3, p0, p1);
}

void c_paint_engine::end_paint()
{
    if (!stroke_open)
        return;
    const auto close = [this] {
        pen_down = false;
        if (pending_paint_undo) {
            drop_folder_paint(*pending_paint_undo);
            push_undo(pending_paint_undo.release());
            // The final write-back above stored every tile of the stroke in the layer,
            // which keeps 8 bits of the paper's 16. Their marks are dropped, so the
            // next stroke reloads them from the layer: every client then paints it on
            // the same values, whether its paper was released meanwhile (reset_paper)
            // or not. Dropping the marks costs nothing now and a reload only of the
            // tiles a later stroke touches. Mid-stroke refreshes keep the marks: their
            // timing differs between clients, the end of a stroke does not.
            set_all_paper_states(0);
        } else if (pending_select_undo) {
            // Tiles the stroke filled or emptied whole keep their value alone.
            c_selection_mask& mask = pic_->selection();
            for (int ty = 0; ty < pic_->tiles_y(); ++ty)
                for (int tx = 0; tx < pic_->tiles_x(); ++tx)
                    if (pending_select_undo->captured(tx, ty))
                        mask.compact_tile(tx, ty);
            push_undo(pending_select_undo.release());
        } else {
            qDebug("end paint error");
        }
        stroke_open = false;
        folder_tile_.reset();
    };
    try {
        if (brush_engine_)
            brush_engine_end_stroke(brush_engine_.get()); // refreshes the display, so flushes the paper
        else
            refresh_display();
    } catch (const std::bad_alloc&) {
        // No memory for the last write-back: the stroke ends all the same
        // (with what was written back), so its paper can be let go.
        close();
        throw;
    }
    close();
}

void c_paint_engine::drop_folder_paint(const c_undo_paint_layer& stroke)
{
    c_layer* folder = stroke.layer;
    if (!folder || !folder->is_folder())
        return;
    for (int ty = 0; ty < stroke.set.tiles_y; ++ty)
        for (int tx = 0; tx < stroke.set.tiles_x; ++tx)
            if (stroke.set.captured(tx, ty)) {
                if (c_tile* t = folder->find_tile(tx, ty))
                    t->release();
                pic_->layer_tile_changed(folder, tx, ty); // composed again from the members
            }
}

void c_paint_engine::end_open_stroke()
{
    if (stroke_open)
        end_paint();
}

void c_paint_engine::refresh_display()
{
    if (pic_)
        pic_->refresh_display(); // flushes the paper first
}

void c_paint_engine::set_all_paper_states(int state)
{
    // A record never made reads as state 0; only state 0 is ever set for all.
    pic_->data()->tiles_info->for_each([state](c_pic_tile_info& ti) { ti.paper_state = uint32_t(state); });
}

bool c_paint_engine::prepare_rect(int x, int y, int w, int h)
{
    if (!pic_)
        return true;
    const int W = pic_->width(), H = pic_->height();
    auto clamp = [](int64_t v, int hi) { return int(std::clamp<int64_t>(v, 0, hi)); };
    int x0 = clamp(x, W), y0 = clamp(y, H);
    int x1 = clamp(int64_t(x) + w, W), y1 = clamp(int64_t(y) + h, H);
    int tx0 = x0 / tile_size, ty0 = y0 / tile_size;
    int tx1 = std::min((x1 - 1) / tile_size, pic_->tiles_x() - 1);
    int ty1 = std::min((y1 - 1) / tile_size, pic_->tiles_y() - 1);
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            if (pending_paint_undo) {
                load_tile_to_paper(tx, ty);
            } else if (pending_select_undo) {
                select_to_paper(tx, ty);
                // Only the picture with a display image shows its selection:
                // its views take the changed tiles again. No pixel of the
                // display changes, so another user's picture marks nothing.
                if (c_pic_tile_info* ti = pic_->image() ? pic_->tile_info(tx, ty) : nullptr) {
                    ++ti->version;
                    ti->force_render = 1;
                }
            }
        }
    return true;
}

void c_paint_engine::capture_mask_tile(c_undo_select_data* record, int tx, int ty)
{
    if (!pic_ || !record || record->captured(tx, ty) || tx < 0 || ty < 0 || tx >= pic_->tiles_x() ||
        ty >= pic_->tiles_y())
        return;
    record->saved.copy_tile(pic_->selection(), tx, ty);
    record->mark(tx, ty);
}

const c_tile* c_paint_engine::folder_tile(int tx, int ty)
{
    // The stroke's folder and its members do not change while it is open
    // (every other command of the picture ends it first): the last tile made
    // is kept for the pick-up's next samples, until the stroke ends.
    if (!folder_tile_ || folder_tile_x_ != tx || folder_tile_y_ != ty) {
        if (!folder_tile_)
            folder_tile_ = std::make_unique<c_tile>(pic_->paint()->rgba_tile_mgr());
        // Kept for the place only once made: a composition cut short (no
        // memory) is made again at the next sample, never read as empty.
        folder_tile_x_ = folder_tile_y_ = -1;
        folder_tile_->release();
        compose_folder_afresh(pic_->current_layer(), tx, ty, folder_tile_.get());
        folder_tile_x_ = tx;
        folder_tile_y_ = ty;
    }
    return folder_tile_->has_data() ? folder_tile_.get() : nullptr;
}

void c_paint_engine::load_tile_to_paper(int tx, int ty)
{
    c_pic_tile_info* ti = pic_->tile_info(tx, ty);
    c_layer* l = pic_->current_layer();
    if (!ti || !l)
        return;
    c_undo_tile_set& set = pending_paint_undo->set;
    if (l->is_folder()) {
        // A folder's own tile holds the display's composite, there only where
        // and when a display made it: the stroke loads the members' composite
        // made afresh (the same on every client), and its record keeps no
        // tile, as the stroke's paint is dropped at its end.
        if (ti->paper_state == 0 && !set.captured(tx, ty))
            paper_->load(opacity_mode ? nullptr : folder_tile(tx, ty), tx * tile_size, ty * tile_size);
        set.mark(tx, ty);
        ti->paper_state = 2;
        return;
    }
    c_tile* t = l->get_tile(tx, ty);
    // A tile the open stroke has captured was loaded in this stroke and only the
    // stroke has changed its paper since: the paper holds its newest content even
    // when the picture dropped its mark meanwhile (a reset of the paper, a change
    // of the tile in another picture of a shared image), so it is not reloaded.
    if (ti->paper_state == 0 && !set.captured(tx, ty))
        paper_->load(opacity_mode ? nullptr : t, tx * tile_size, ty * tile_size);
    if (ti->paper_state != 2 && !set.captured(tx, ty)) {
        if (t && set.tile(tx, ty))
            t->swap(*set.tile(tx, ty));
        set.mark(tx, ty);
    }
    ti->paper_state = 2;
}

void c_paint_engine::flush_paper()
{
    if (pending_select_undo)
        return;
    flush_paper_tiles();
}

void c_paint_engine::flush_paper_tiles()
{
    if (!pic_)
        return;
    c_layer* l = pic_->current_layer();
    if (!in_list(l))
        return;
    for (int ty = 0; ty < pic_->tiles_y(); ++ty)
        for (int tx = 0; tx < pic_->tiles_x(); ++tx) {
            // A record never made is in state 0 and was never captured.
            c_pic_tile_info* ti = pic_->find_tile_info(tx, ty);
            if (!ti)
                continue;
            // A captured tile whose mark was dropped during the stroke may hold
            // paint the layer lacks (see load_tile_to_paper): it is stored too.
            const bool dropped = ti->paper_state == 0 && pending_paint_undo && pending_paint_undo->layer == l &&
                                 pending_paint_undo->set.captured(tx, ty);
            if (ti->paper_state != 2 && !dropped)
                continue;
            c_tile* t = l->get_tile(tx, ty);
            if (!t)
                continue;
            if (!t->has_data()) {
                t->alloc();
                t->clear();
            }
            c_tile* saved = pending_paint_undo && pending_paint_undo->layer == l
                                ? pending_paint_undo->set.tiles->find(tx, ty)
                                : nullptr;
            if (!opacity_mode && l->protects_transparency()) {
                paper_->store_keep_alpha(t, tx * tile_size, ty * tile_size, saved);
            } else {
                paper_->store(t, tx * tile_size, ty * tile_size);
                if (opacity_mode)
                    apply_stroke_opacity(t, tx, ty);
            }
            pic_->tile_in_paper(tx, ty);
            ti->force_render = 1;
            l->mark_tile_written(tx, ty);
        }
}

void c_paint_engine::apply_stroke_opacity(c_tile* t, int tx, int ty)
{
    c_layer* l = pic_->current_layer();
    const int op = std::min<int>(stroke_param_.ps_opacity, 255);
    const c_tile* s = pending_paint_undo ? pending_paint_undo->set.tiles->find(tx, ty) : nullptr;
    if (!t || !t->has_data())
        return;
    uint8_t* d = t->data();
    const bool keep_alpha = l && l->protects_transparency();
    if (s && s->has_data()) {
        const uint8_t* sp = s->data();
        for (int i = 0; i < tile_pixels; ++i, d += 4, sp += 4) {
            int sa = d[3] * op >> 8;
            int da = sp[3];
            int D = (sa + da) * 255 - sa * da;
            if (D != 0) {
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t((sa * 255 * d[c] - da * sa * sp[c] + da * 255 * sp[c]) / D);
                d[3] = uint8_t((D * 257 + 255) >> 16);
            }
            if (keep_alpha)
                d[3] = sp[3];
        }
    } else {
        for (int i = 0; i < tile_pixels; ++i, d += 4)
            d[3] = keep_alpha ? 0 : uint8_t(d[3] * op >> 8);
    }
}

namespace {

bool inside(int x, int y, int w, int h) { return x >= 0 && y >= 0 && x < w && y < h; }

} // namespace

// The three pixel services answer none outside the tile grid.
uint16_t* c_paint_engine::paper_pixel(int x, int y)
{
    c_paper_image* im = paper_->image();
    return im && inside(x, y, im->width, im->height) ? im->pixel(x, y) : nullptr;
}

bool c_paint_engine::sample_pixel(int x, int y, uint16_t* out)
{
    if (!pic_ || !inside(x, y, paper_->grid_width(), paper_->grid_height()))
        return false;
    const int tx = x / tile_size, ty = y / tile_size;
    // Only the tiles the open layer stroke has loaded hold the layer's newest
    // content in the paper. Elsewhere the paper holds what earlier strokes or
    // another layer left, or nothing after a release, and that differs between
    // clients; there the pixel is what loading the tile would put in the paper
    // (a selection stroke loads none).
    if (pending_paint_undo && pending_paint_undo->set.captured(tx, ty)) {
        const uint16_t* p = paper_pixel(x, y);
        if (!p)
            return false;
        std::copy(p, p + 4, out);
        return true;
    }
    c_layer* l = pic_->current_layer();
    // A stroke with its own opacity loads its tiles empty (load_tile_to_paper),
    // one on a folder the members' composite.
    const c_tile* t = opacity_mode || !in_list(l) ? nullptr
                      : l->is_folder()            ? folder_tile(tx, ty)
                                                  : l->find_tile(tx, ty);
    static const uint8_t empty[4] = {0, 0, 0, 0};
    const bool data = t && t->has_data() && t->bytes_per_pixel() == 4;
    paper_pixel_from_tile(data ? t->data() + ((y % tile_size) * tile_size + x % tile_size) * 4 : empty, out);
    return true;
}

uint8_t* c_paint_engine::mask_pixel(int x, int y)
{
    // Only a selection stroke writes the mask (in the tiles prepare_rect captured).
    if (!pic_ || !pending_select_undo)
        return nullptr;
    return pic_->selection().writable_row(x, y);
}

const uint8_t* c_paint_engine::mask_row(int x, int y) const { return pic_ ? pic_->selection().row(x, y) : nullptr; }

uint16_t* c_paint_engine::paper_alpha_pixel(int x, int y) { return pic_ ? paper_->alpha_pixel(x, y) : nullptr; }

void c_paint_engine::dump_paper_states(const char* title) const
{
    std::string line = title ? title : "";
    for (int ty = 0; ty < pic_->tiles_y(); ++ty)
        for (int tx = 0; tx < pic_->tiles_x(); ++tx)
            if (const c_pic_tile_info* ti = pic_->find_tile_info(tx, ty))
                line += char('0' + int(ti->paper_state % 10));
            else
                line += '0';
    qDebug("%s", line.c_str());
}

c_pic_view* painting_view_of(c_pic* pic)
{
    c_paint_engine* e = pic ? pic->paint_engine() : nullptr;
    return e ? e->painting_view : nullptr;
}
