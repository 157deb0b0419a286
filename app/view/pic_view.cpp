/*
 * Maps between client pixels and picture coordinates and keeps a picture view's redraw state.
 * view_transform holds the centre, zoom, angle, flips and client size, and set_angle caches the
 * sines and cosines of the angle; view_to_pic and pic_to_view are inverse mappings through it.
 * Every view change (zoom, angle, flip, pan or fit) updates the transform and marks all tile
 * stamps so the renderer recomposes every tile; most end in on_view_changed. OnResize sizes the
 * tile stamp grid, and the renderer draws from it: changed tiles only, by rectangle, or band by
 * band. The interpolation table is rebuilt when the zoom may have changed.
 */
#include "app/view/pic_view.h"

#include <QCursor>
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/view/navi_view.h"
#include "app/view/renderer.h"
#include "base/geometry.h"
#include "paint/paint_engine.h"
#include "paint/path.h"
#include "picture/pic.h"
#include "platform/clock.h"

// ---------------------------------------------------------------- transform

double view_transform::normalize_angle(double a)
{
    // Non-finite angles and angles beyond ±10000π become 0, so the wrapping loops below stay
    // short; the angle is then wrapped into 0..2π, so -π/2 becomes 3π/2.
    if (!std::isfinite(a) || a < -10000 * M_PI || a > 10000 * M_PI)
        a = 0;
    while (a < 0)
        a += 2 * M_PI;
    while (a > 2 * M_PI)
        a -= 2 * M_PI;
    // An angle within half a degree (π/360) of 0 or of 2π snaps to 0, so a nearly upright view
    // counts as upright.
    if (std::fabs(a) < M_PI / 360)
        a = 0;
    if (std::fabs(2 * M_PI - a) < M_PI / 360)
        a = 0;
    return a;
}

void view_transform::set_angle(double a)
{
    if (!std::isfinite(a))
        return;
    angle = normalize_angle(a);
    // The sines and cosines of the negated angle are cached too, for pic_to_view.
    sin_a = std::sin(angle);
    cos_a = std::cos(angle);
    sin_neg = std::sin(-angle);
    cos_neg = std::cos(-angle);
}

bool view_transform::set(double x, double y, double z, double a)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(a))
        return false;
    // The zoom is clamped before the comparison, so a request beyond the limits that changes
    // nothing else returns false.
    z = std::clamp(z, min_zoom, max_zoom);
    if (x == cx && y == cy && z == zoom && a == angle)
        return false;
    cx = x;
    cy = y;
    zoom = z;
    set_angle(a);
    return true;
}

void turned_box(double w, double h, double a, double& bw, double& bh)
{
    const double c = std::cos(a), s = std::sin(a);
    // These are the three corners other than the origin after turning by a; at a = 0 they give bw
    // = w and bh = h.
    const double xs[3] = {w * c, w * c - h * s, -h * s};
    const double ys[3] = {w * s, w * s + h * c, h * c};
    bw = *std::max_element(xs, xs + 3) - std::min(0.0, *std::min_element(xs, xs + 3));
    bh = *std::max_element(ys, ys + 3) - std::min(0.0, *std::min_element(ys, ys + 3));
}

// ---------------------------------------------------------------- view

c_pic_view::c_pic_view(c_pic* p) : zk::NControl(nullptr), c_app_ui()
{
    // The tool in effect is remembered so that on_tool_changed can compare against it.
    tool = app_effective_tool();
    SetDevicePixels(true);
    transform.set_angle(0);
    // The renderer does not exist yet, so set_picture skips its resize; the renderer is made just
    // after.
    set_picture(p);
    renderer = new c_renderer(this);
    rebuild_interp();
}

c_pic_view::~c_pic_view()
{
    // Navigators and the model drop their pointers to this view before it goes.
    navi_forget_target(this);
    if (g_app_model && g_app_model->current_view() == this)
        g_app_model->set_current_view(nullptr);
    delete renderer;
    renderer = nullptr;
    clear_overlay_path();
    tile_stamps.reset();
    if (pic)
        pic->remove_observer(&pic_ui);
    view_data.reset();
}

void c_pic_view::set_picture(c_pic* p)
{
    // Setting the same picture again does nothing, not even a redraw.
    if (p == pic)
        return;
    if (pic)
        pic->remove_observer(&pic_ui);
    pic = p;
    view_data.reset();
    if (p) {
        // Per-view data is sized to the new picture's tile grid, and the view recentres on the
        // picture.
        view_data = std::make_unique<c_view_pic_data>(p->tiles_x(), p->tiles_y());
        p->add_observer(&pic_ui);
        pic_center(transform.cx, transform.cy);
    }
    // Buffers come with the first picture; every tile shows the new one.
    if (renderer)
        renderer->resize();
    invalidate_all();
    Invalidate();
}

void c_pic_view::pic_center(double& x, double& y) const
{
    // The halves use integer division: a 5 by 3 picture centres at (2, 1).
    x = double(pic->width() / 2);
    y = double(pic->height() / 2);
}

point2d c_pic_view::view_to_pic(double x, double y)
{
    view_transform& t = transform;
    // This undoes the flips, moves the origin to the client centre, divides by the zoom and turns
    // around the view centre. With zoom 2, angle 0, a 200 by 100 client and centre (50, 50),
    // client point (120, 50) gives picture point (60, 50).
    if (t.flip_v)
        y = t.height - y;
    if (t.flip_h)
        x = t.width - x;
    x -= t.width / 2.0;
    y -= t.height / 2.0;
    // A zero zoom is replaced by 1 so that the division has a divisor.
    if (t.zoom == 0)
        t.zoom = 1.0;
    x /= t.zoom;
    y /= t.zoom;
    return point2d(x * t.cos_a - y * t.sin_a + t.cx, x * t.sin_a + y * t.cos_a + t.cy);
}

point2d c_pic_view::pic_to_view(double px, double py) const
{
    const view_transform& t = transform;
    const double dx = px - t.cx, dy = py - t.cy;
    // This is the inverse of view_to_pic: turn by the negated angle, scale, shift to the client
    // centre, then flip.
    double x = (dx * t.cos_neg - dy * t.sin_neg) * t.zoom + t.width / 2.0;
    double y = (dx * t.sin_neg + dy * t.cos_neg) * t.zoom + t.height / 2.0;
    if (t.flip_h)
        x = t.width - x;
    if (t.flip_v)
        y = t.height - y;
    return point2d(x, y);
}

point2d c_pic_view::sample_point(int ix, int iy)
{
    point2d p = view_to_pic(ix, iy);
    if (transform.zoom == 1.0 && transform.angle == 0 && std::isfinite(p.x) && std::isfinite(p.y)) {
        // The sampler reads client pixel (ix, iy) at this point plus half a pixel:
        // on a half pixel that is one whole display pixel, the one the pointer's
        // own mapping puts under that client pixel (its floor).
        p.x = std::floor(p.x) + 0.5;
        p.y = std::floor(p.y) + 0.5;
    }
    return p;
}

void c_pic_view::note_pointer(double x, double y)
{
    // Positions from input events are preferred over the system cursor.
    m_has_pointer = true;
    m_pointer_x = x;
    m_pointer_y = y;
}

point2d c_pic_view::pointer_pos() const
{
    if (m_has_pointer)
        return point2d(m_pointer_x, m_pointer_y);
    // With no event seen yet, the global cursor is used, mapped into the window and scaled by the
    // pixel ratio, because the view works in device pixels.
    const QPoint g = QCursor::pos();
    if (!window())
        return point2d(g.x(), g.y());
    const QPointF local = window()->mapFromGlobal(QPointF(g));
    const double k = PixelRatio();
    return point2d(local.x() * k, local.y() * k);
}

// ---------------------------------------------------------------- view changes

void c_pic_view::after_view_change(bool rebuild)
{
    invalidate_all();
    // Only a zoom change needs a new interpolation table.
    if (rebuild)
        rebuild_interp();
    Invalidate();
    on_view_changed();
}

void c_pic_view::set_view(double x, double y, double z, double a)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(a))
        return;
    // set applies its own clamping and change test; the redraw happens either way.
    transform.set(x, y, z, a);
    after_view_change(true);
}

double c_pic_view::fit_zoom() const
{
    double bw = 0, bh = 0;
    turned_box(pic->width(), pic->height(), transform.angle, bw, bh);
    // This is the zoom at which the turned picture's box fits the client in both directions.
    return std::min(transform.width / bw, transform.height / bh);
}

void c_pic_view::fit()
{
    if (!pic || transform.width <= 0 || transform.height <= 0)
        return;
    double x, y;
    pic_center(x, y);
    set_view(x, y, fit_zoom(), transform.angle);
}

void c_pic_view::fit_upright()
{
    if (!pic || transform.width <= 0 || transform.height <= 0)
        return;
    double x, y;
    pic_center(x, y);
    // The upright fit is the smaller of the two client-to-picture ratios, at angle 0.
    set_view(x, y, std::min(double(transform.width) / pic->width(), double(transform.height) / pic->height()), 0);
}

bool c_pic_view::is_fitted() const
{
    if (!pic || transform.width <= 0 || transform.height <= 0)
        return false;
    double x, y;
    pic_center(x, y);
    // The comparison uses the clamped zoom because set stored the clamped one.
    const double z = std::clamp(fit_zoom(), view_transform::min_zoom, view_transform::max_zoom);
    return transform.cx == x && transform.cy == y && transform.zoom == z;
}

bool c_pic_view::is_fitted_upright() const
{
    if (!pic || transform.width <= 0 || transform.height <= 0)
        return false;
    double x, y;
    pic_center(x, y);
    const double z =
        std::clamp(std::min(double(transform.width) / pic->width(), double(transform.height) / pic->height()),
                   view_transform::min_zoom, view_transform::max_zoom);
    return transform.cx == x && transform.cy == y && transform.zoom == z && transform.angle == 0;
}

void c_pic_view::set_zoom(double z)
{
    // Zero and non-finite zooms are ignored; unlike set_view, this setter does not clamp.
    if (z == 0 || !std::isfinite(z))
        return;
    if (z != transform.zoom) {
        transform.zoom = z;
        invalidate_all();
        rebuild_interp();
        Invalidate();
    }
    // Listeners hear of the request even when the zoom is unchanged.
    on_view_changed();
}

void c_pic_view::zoom_at(double z, double x, double y)
{
    if (z == 0 || z == transform.zoom || !std::isfinite(z) || !std::isfinite(x) || !std::isfinite(y))
        return;
    // This keeps the picture point under (x, y) in place. From zoom 1 to 2 at angle 0, a point 100
    // client pixels right of centre is at cx + 100 before and maps to cx + 50 after, so cx moves
    // by 50 and the point stays 100 pixels from centre.
    const point2d p1 = view_to_pic(x, y);
    transform.zoom = z;
    const point2d p2 = view_to_pic(x, y);
    set_view(transform.cx - (p2.x - p1.x), transform.cy - (p2.y - p1.y), z, transform.angle);
}

void c_pic_view::set_angle(double a)
{
    if (!std::isfinite(a))
        return;
    transform.set_angle(a);
    after_view_change(false);
}

void c_pic_view::set_flip_h(bool b)
{
    if (b == transform.flip_h)
        return;
    transform.flip_h = b;
    after_view_change(false);
}

void c_pic_view::set_flip_v(bool b)
{
    if (b == transform.flip_v)
        return;
    transform.flip_v = b;
    after_view_change(false);
}

void c_pic_view::scroll_by(double dx, double dy) { renderer->scroll(dx, dy); }

void c_pic_view::pan_by(double dx, double dy)
{
    if (!pic || !std::isfinite(dx) || !std::isfinite(dy))
        return;
    // Offsets are truncated to whole pixels, so a pan below one pixel (such as dx = 0.7) does
    // nothing.
    const int ix = int(-dx), iy = int(-dy);
    if (ix == 0 && iy == 0)
        return;
    const point2d p0 = view_to_pic(0, 0), p1 = view_to_pic(ix, iy);
    // The centre moves by the picture distance between client (0, 0) and (-dx, -dy), clamped to
    // the picture's bounds.
    const double x = std::clamp(transform.cx + p1.x - p0.x, 0.0, double(pic->width()));
    const double y = std::clamp(transform.cy + p1.y - p0.y, 0.0, double(pic->height()));
    if (x == transform.cx && y == transform.cy)
        return;
    transform.cx = x;
    transform.cy = y;
    after_view_change(false);
}

// ---------------------------------------------------------------- tiles and redraw

view_tile_stamp* c_pic_view::stamp(int tx, int ty)
{
    // The unsigned casts reject negative indexes too, and without a stamp array every index is
    // refused.
    if (unsigned(tx) >= unsigned(m_tile_cols) || unsigned(ty) >= unsigned(m_tile_rows) || !tile_stamps)
        return nullptr;
    return &tile_stamps[size_t(ty) * size_t(m_tile_cols) + size_t(tx)];
}

bool c_pic_view::tile_range(int x, int y, int w, int h, int& c0, int& r0, int& c1, int& r1) const
{
    // Negative starts clamp to tile 0. The ends are computed in 64 bits so x + w cannot overflow,
    // and they clamp to the last tile. The result is false when the range is empty.
    c0 = std::max(x / tile_size, 0);
    r0 = std::max(y / tile_size, 0);
    c1 = int(std::min<int64_t>((int64_t(x) + w) / tile_size, m_tile_cols - 1));
    r1 = int(std::min<int64_t>((int64_t(y) + h) / tile_size, m_tile_rows - 1));
    return c0 <= c1 && r0 <= r1;
}

void c_pic_view::mark_tiles(int x, int y, int w, int h)
{
    int c0, r0, c1, r1;
    if (!tile_range(x, y, w, h, c0, r0, c1, r1))
        return;
    // A default stamp marks a tile for recomposing.
    for (int ty = r0; ty <= r1; ++ty)
        for (int tx = c0; tx <= c1; ++tx)
            *stamp(tx, ty) = view_tile_stamp{};
}

void c_pic_view::invalidate_all() { mark_tiles(0, 0, transform.width, transform.height); }

void c_pic_view::step_redraw(uint32_t deadline, bool* done)
{
    zk::NCanvas canvas(Canvas());
    // This redraws changed tiles within the caller's deadline and reports through done.
    renderer->update_changed(canvas, 1, deadline, done);
}

void c_pic_view::redraw_changed()
{
    bool done = true;
    zk::NCanvas canvas(Canvas());
    // This redraws changed tiles with a budget of 100 ms from now.
    renderer->update_changed(canvas, 3, zk::now_ms() + 100, &done);
}

void c_pic_view::on_pic_redrawn()
{
    if (!pic)
        return;
    // For a picture without a shared image, only the view painting on it redraws.
    if (!pic->shared_image() && painting_view_of(pic) != this)
        return;
    redraw_changed();
}

void c_pic_view::on_selection_changed()
{
    invalidate_all();
    Invalidate();
}

void c_pic_view::redraw_rect(int x, int y, int w, int h)
{
    int c0, r0, c1, r1;
    // Only the composed stamp is reset here; the rectangle is then redrawn and blitted at once.
    if (tile_range(x, y, w, h, c0, r0, c1, r1))
        for (int ty = r0; ty <= r1; ++ty)
            for (int tx = c0; tx <= c1; ++tx)
                stamp(tx, ty)->composed = 0;
    zk::NCanvas canvas(Canvas());
    renderer->update_rect_and_blit(canvas, x, y, w, h, zk::now_ms());
}

void c_pic_view::redraw_band(int phase)
{
    // No band is drawn while drawing is set or once band_row has passed the bottom.
    if (drawing || band_row >= transform.height)
        return;
    ants_phase = phase;
    zk::NCanvas canvas(Canvas());
    // The last band is cut to the client height.
    const int h = std::min(band_row + band_height, transform.height) - band_row;
    renderer->render_band(canvas, 0, band_row, transform.width, h, phase);
    // Each call moves band_row down by one band height.
    band_row += band_height;
}

void c_pic_view::set_overlay_path(c_sub_path* s)
{
    // The overlay path is made on first use and collects every sub path added until
    // clear_overlay_path deletes it.
    if (!overlay_path)
        overlay_path = new c_path;
    overlay_path->add_sub_path(s);
}

void c_pic_view::clear_overlay_path()
{
    delete overlay_path;
    overlay_path = nullptr;
}

void c_pic_view::DoPaint(zk::NCanvas& canvas) { renderer->paint(canvas); }

void c_pic_view::OnResize(int, int)
{
    transform.width = ClientWidth();
    transform.height = ClientHeight();
    if (renderer)
        renderer->view_resized();
    // Tile counts round up: a client 2.5 tiles wide gets 3 columns, and negative sizes count as 0.
    m_tile_cols = (std::max(transform.width, 0) + tile_size - 1) / tile_size;
    m_tile_rows = (std::max(transform.height, 0) + tile_size - 1) / tile_size;
    // The fresh array holds default stamps, so every tile is marked for recomposing after a
    // resize.
    tile_stamps = std::make_unique<view_tile_stamp[]>(size_t(m_tile_cols) * size_t(m_tile_rows));
}

void c_pic_view::on_tool_changed(int id)
{
    // Switching between tools that are not selection-paint tools only records the tool; a change
    // into or out of one redraws everything.
    if (!is_selection_paint_tool(id) && !is_selection_paint_tool(tool)) {
        tool = id;
        return;
    }
    if (id == tool)
        return;
    tool = id;
    invalidate_all();
    Invalidate();
}

void c_pic_view::make_interp(int* table, double zoom)
{
    // From zoom 1.2 up, the table is a step: 0 in the lower half, 255 in the upper, with a linear
    // ramp of 256/zoom entries centred on 128. At zoom 2 the ramp covers entries 64..191 with
    // values 0, 2, ..., 254.
    if (zoom >= 1.2) {
        for (int i = 0; i < 256; ++i)
            table[i] = i < 128 ? 0 : 255;
        const int n = int(256.0 / zoom);
        const int s = (256 - n) / 2;
        for (int j = 0; j < n; ++j)
            table[s + j] = int(std::min(j * zoom, 255.0));
    } else {
        // Below 1.2 the table is the curve 3t² − 2t³ scaled to 0..255 in integer arithmetic: i =
        // 128 gives 192 − 64 = 128, and i = 255 gives 255.
        for (int i = 0; i < 256; ++i)
            table[i] = (-2 * i * i * i) / 65025 + (3 * i * i) / 255;
    }
}
