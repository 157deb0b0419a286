/*
 * Draws one picture view through two buffers of the client size: screen tiles are sampled from the
 * picture's display image into pic_buf in runs along each row, copied to screen_buf (with the
 * brush outline drawn on top for brush tools) and copied from there into the control's back
 * buffer. Each screen tile's stamp records whether it is sampled and copied. update_changed finds
 * stale tiles by comparing picture tile versions, resets their stamps and then updates and copies
 * only what changed. resize must have made both buffers before anything is drawn; every path
 * returns early while they are missing.
 */
#include "app/view/renderer.h"

#include <QImage>
#include <algorithm>
#include <cmath>

#include "app/view/pic_view.h"
#include "app/view/view_sample.h"
#include "base/dir_draw.h"
#include "base/geometry.h"
#include "framework/canvas.h"
#include "framework/control.h"
#include "paint/paint_engine.h"
#include "paint/path.h"
#include "picture/pic.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t overlay_color = 200u << 16; // red 0, green 0, blue 200
constexpr uint8_t grey_no_buffer = 187;
constexpr uint8_t grey_no_picture = 200;

// The view shows its own picture's selection (the local user's: only that
// picture has a display image), read by tiles through `cells` and only at the
// positions the client rectangle samples.
view_sample_args sample_args(c_pic_view* v, const view_selection_mask* cells, zk::c_dib24* dst, int ix, int iy, int w,
                             int h)
{
    // The sample start is the picture point of the band's top-left client pixel, so every band is
    // sampled on the same grid as the whole view.
    view_sample_args a;
    a.dst = dst;
    a.src = v->pic->image()->dib();
    a.mask = cells;
    a.angle = v->angle();
    a.zoom = v->zoom();
    a.interp = v->interp_table();
    const point2d p = v->sample_point(ix, iy);
    a.px = p.x;
    a.py = p.y;
    a.ix = ix;
    a.iy = iy;
    a.w = w;
    a.h = h;
    a.flip_h = v->flip_h();
    a.flip_v = v->flip_v();
    a.tint = is_selection_paint_tool(v->tool);
    a.phase = v->ants_phase;
    return a;
}

// A selection paint tool shows the selection as a tint (a.tint), so the moving outline is drawn
// only for the other tools.
bool shows_outline(c_pic_view* v) { return v->pic->data_flag() && !is_selection_paint_tool(v->tool); }

} // namespace

c_renderer::c_renderer(c_pic_view* v) : view(v) { resize(); }

c_renderer::~c_renderer() = default;

void c_renderer::resize()
{
    // Without a picture or window the old buffers, if any, are kept as they are.
    if (!view->pic || !view->HasHandle())
        return;
    const int w = view->client_width(), h = view->client_height();
    // Same size with buffers present keeps their contents; only pic_buf is tested because the pair
    // is installed together.
    if (w == width && h == height && pic_buf)
        return;
    // Both old buffers go before allocating and the size drops to 0, so a failed create leaves the
    // plain no-buffer state and the next resize tries again.
    pic_buf.reset();
    screen_buf.reset();
    width = height = 0;
    // Both are created before either is installed: the renderer holds both buffers or neither.
    auto a = std::make_unique<zk::c_dib24>(), b = std::make_unique<zk::c_dib24>();
    if (!a->create(w, h) || !b->create(w, h))
        return; // no buffers: nothing is drawn until a later resize succeeds
    pic_buf = std::move(a);
    screen_buf = std::move(b);
    width = w;
    height = h;
}

void c_renderer::fill_window(zk::NCanvas& canvas, uint8_t grey)
{
    if (!view->HasHandle())
        return;
    canvas.FillRect(0, 0, view->client_width(), view->client_height(), rgb24(grey, grey, grey));
}

void c_renderer::paint(zk::NCanvas& canvas)
{
    // After the grey fill the steps below still run, but update_rect and blit return at once
    // without buffers.
    if (!pic_buf)
        fill_window(canvas, grey_no_buffer);
    // When painting_view_of names another view of this picture, this view leaves the window as it
    // is.
    if (c_pic_view* painter = view->pic ? painting_view_of(view->pic) : nullptr; painter && painter != view)
        return;
    // update_rect does not use its deadline, so a paint samples and copies every wanted tile of
    // the client area.
    update_rect(0, 0, view->client_width(), view->client_height(), zk::now_ms() + 10000);
    blit_all(canvas);
}

void c_renderer::blit(zk::NCanvas& canvas, int x, int y, int w, int h)
{
    zk::control_window* win = view->window();
    if (!screen_buf || !win)
        return;
    win->ensure_buffer();
    QImage& out = win->back_buffer();
    // The rectangle is clipped to both the screen buffer and the back buffer; the 64-bit sums keep
    // x + w from overflowing, e.g. x = -10, w = 100 copies columns 0..89.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<int64_t>({int64_t(x) + w, screen_buf->width(), out.width()}));
    const int y1 = int(std::min<int64_t>({int64_t(y) + h, screen_buf->height(), out.height()}));
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int row = y0; row < y1; ++row) {
        const uint8_t* s = screen_buf->pixel(x0, row);
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(row)) + x0;
        for (int i = x0; i < x1; ++i, s += 3)
            *d++ = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
    }
    // A paint event shows the back buffer itself when it ends; otherwise ask for one.
    if (!canvas.canvas()->HoldsPaintDC()) {
        // update takes logical pixels: with k = 2, columns 5..7 become 2.5..4, which toAlignedRect
        // widens to 2..4.
        const double k = view->PixelRatio();
        win->update(QRectF(x0 / k, y0 / k, (x1 - x0) / k, (y1 - y0) / k).toAlignedRect());
    }
}

void c_renderer::blit_all(zk::NCanvas& canvas)
{
    // A full copy covers every pending change, so the record of changed tiles is cleared.
    m_changed = QRect();
    blit(canvas, 0, 0, view->client_width(), view->client_height());
}

void c_renderer::update_all_and_blit_changed(zk::NCanvas& canvas)
{
    update_rect(0, 0, view->client_width(), view->client_height(), 0);
    const QRect r = m_changed;
    m_changed = QRect();
    if (!r.isEmpty())
        blit(canvas, r.x(), r.y(), r.width(), r.height());
}

void c_renderer::render_rect(double x, double y, int w, int h)
{
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    if (!view->pic)
        return;
    // A picture with no display image is an error here, not an empty view.
    if (!view->pic->image())
        throw std::runtime_error("karioki");
    // The mask is built anew from the current selection on each call.
    const view_selection_mask cells(view->pic->selection());
    view_sample_args a = sample_args(view, &cells, pic_buf.get(), ix, iy, w, h);
    sample_display_image(a);
    if (shows_outline(view))
        draw_selection_outline(a);
}

void c_renderer::render_level_rect(double x, double y, int w, int h, int lvl)
{
    if (w <= 0 || h <= 0 || !pic_buf || !view->pic)
        return;
    (void)render_method(lvl);
    render_rect(x, y, w, h);
}

void c_renderer::render_tile(int tx, int ty, int lvl)
{
    view_tile_stamp* s = view->stamp(tx, ty);
    // A null stamp means a tile outside the grid; a stamp already at lvl or above is not sampled
    // again.
    if (!s || lvl <= s->rendered)
        return;
    const int t = c_pic_view::tile_size;
    render_level_rect(t * tx, t * ty, t, t, lvl);
    s->rendered = lvl;
}

void c_renderer::update_rect(int x, int y, int w, int h, uint32_t)
{
    if (!pic_buf || !screen_buf)
        return;
    // Tile range, inclusive: negative starts clamp to 0, and the end column comes from the
    // exclusive edge x + w, so a rectangle ending on a tile boundary also takes the next tile
    // (clamped to the grid).
    int c0 = std::max(x / c_pic_view::tile_size, 0), r0 = std::max(y / c_pic_view::tile_size, 0);
    int c1 = int(std::min<int64_t>((int64_t(x) + w) / c_pic_view::tile_size, view->tile_cols() - 1));
    int r1 = int(std::min<int64_t>((int64_t(y) + h) / c_pic_view::tile_size, view->tile_rows() - 1));
    // Runs of tiles side by side in a row for which wanted(stamp) holds: each run
    // is handled as one band, fn(first column, last column, row).
    const int t = c_pic_view::tile_size;
    // A run stops at the first tile that is not wanted, so each band holds only stale tiles.
    auto for_runs = [&](auto wanted, auto fn) {
        for (int ty = r0; ty <= r1; ++ty)
            for (int tx = c0; tx <= c1;) {
                if (!wanted(*view->stamp(tx, ty))) {
                    ++tx;
                    continue;
                }
                int end = tx;
                while (end + 1 <= c1 && wanted(*view->stamp(end + 1, ty)))
                    ++end;
                fn(tx, end, ty);
                tx = end + 1;
            }
    };
    // Sampled as one band, the long rows keep the source's cache lines in use from
    // one client row to the next.
    for_runs([](const view_tile_stamp& s) { return s.rendered < level; },
             [&](int tx, int end, int ty) {
                 // Each run is sampled at the fixed level and its stamps are raised to that level
                 // afterwards.
                 render_level_rect(t * tx, t * ty, t * (end - tx + 1), t, level);
                 for (int col = tx; col <= end; ++col)
                     view->stamp(col, ty)->rendered = level;
             });
    // Copies only tiles sampled since their last copy to the screen buffer; after the first pass
    // every tile in range is at level.
    for_runs([](const view_tile_stamp& s) { return s.rendered > s.composed; },
             [&](int tx, int end, int ty) {
                 zk::c_dib24_base::copy_rect(screen_buf.get(), pic_buf.get(), t * tx, t * ty, t * (end - tx + 1), t);
                 // The union of all copied runs is what update_all_and_blit_changed later sends to
                 // the window.
                 m_changed |= QRect(t * tx, t * ty, t * (end - tx + 1), t);
                 for (int col = tx; col <= end; ++col)
                     view->stamp(col, ty)->composed = view->stamp(col, ty)->rendered;
             });
    // The outline is drawn straight into screen_buf on each update, over whatever the tiles hold.
    if (is_brush_tool(view->tool) && view->overlay())
        draw_overlay();
}

void c_renderer::draw_overlay()
{
    // Each pair of neighbouring items makes one cubic curve: first anchor, its out handle, the
    // next item's in handle, the next anchor. A sub-path of n items gives n - 1 curves; one with 0
    // or 1 items draws nothing.
    for (c_sub_path* sp : view->overlay()->sub_paths) {
        for (int i = 0; i + 1 < sp->count(); ++i) {
            const c_path_item* a = sp->item(i);
            const c_path_item* b = sp->item(i + 1);
            const point2d p0 = view->pic_to_view(a->anchor.x, a->anchor.y);
            const point2d p1 = view->pic_to_view(a->out.x, a->out.y);
            const point2d p2 = view->pic_to_view(b->in.x, b->in.y);
            const point2d p3 = view->pic_to_view(b->anchor.x, b->anchor.y);
            zk::draw_bezier(screen_buf.get(), p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, overlay_color);
        }
    }
}

void c_renderer::update_rect_and_blit(zk::NCanvas& canvas, int x, int y, int w, int h, uint32_t deadline)
{
    update_rect(x, y, w, h, deadline);
    blit(canvas, x, y, w, h);
}

void c_renderer::update_all_and_blit(zk::NCanvas& canvas, uint32_t deadline)
{
    update_rect_and_blit(canvas, 0, 0, view->client_width(), view->client_height(), deadline);
}

void c_renderer::update_changed(zk::NCanvas& canvas, int mode, uint32_t deadline, bool* done)
{
    c_pic* pic = view->pic;
    // Without a picture or screen buffer the window is filled with grey 200 and done is left
    // untouched.
    if (!pic || !screen_buf) {
        fill_window(canvas, grey_no_picture);
        return;
    }
    const int tiles_x = pic->tiles_x(), tiles_y = pic->tiles_y();
    c_view_pic_data* data = view->pic_data();
    if (tiles_x <= 0 || tiles_y <= 0 || view->tile_cols() <= 0 || view->tile_rows() <= 0 || !data)
        return;

    // The visible picture tiles.
    const double w = view->client_width(), h = view->client_height();
    // All four corners are mapped because a turned or mirrored view makes any of them the extreme
    // one.
    const point2d corners[4] = {view->view_to_pic(0, 0), view->view_to_pic(w, 0), view->view_to_pic(w, h),
                                view->view_to_pic(0, h)};
    double minx = corners[0].x, maxx = minx, miny = corners[0].y, maxy = miny;
    for (const point2d& p : corners) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    // Values are clamped before the int cast so huge coordinates at extreme zoom cannot overflow
    // it.
    auto clamp_int = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    const int t = c_pic_view::tile_size;
    // The end is exclusive: minx = -30, maxx = 300 gives columns 0 up to min(300 / 64 + 1,
    // tiles_x) = 5.
    const int col0 = std::max(clamp_int(minx) / t, 0), col1 = std::min(clamp_int(maxx) / t + 1, tiles_x);
    const int row0 = std::max(clamp_int(miny) / t, 0), row1 = std::min(clamp_int(maxy) / t + 1, tiles_y);
    const int in_view[4] = {col0, col1, row0, row1};
    // A new picture or another set of visible tiles makes the picture retry the tiles that waited
    // for display memory.
    if (tiles_of != pic || !std::equal(in_view, in_view + 4, tiles_seen)) {
        tiles_of = pic;
        std::copy(in_view, in_view + 4, tiles_seen);
        pic->retry_display_tiles();
    }

    // The screen tiles under a picture tile's turned bounding box (one pixel wider for the partial
    // pixel) get zeroed stamps, so update_rect samples them again.
    auto mark_changed = [&](int tx, int ty) {
        const point2d q[4] = {view->pic_to_view(t * tx, t * ty), view->pic_to_view(t * tx + t, t * ty),
                              view->pic_to_view(t * tx, t * ty + t), view->pic_to_view(t * tx + t, t * ty + t)};
        double x0 = q[0].x, x1 = x0, y0 = q[0].y, y1 = y0;
        for (const point2d& p : q) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        const int sc0 = std::max(clamp_int(x0 / t), 0), sc1 = std::min(clamp_int((x1 + 1) / t), view->tile_cols() - 1);
        const int sr0 = std::max(clamp_int(y0 / t), 0), sr1 = std::min(clamp_int((y1 + 1) / t), view->tile_rows() - 1);
        for (int sy = sr0; sy <= sr1; ++sy)
            for (int sx = sc0; sx <= sc1; ++sx)
                *view->stamp(sx, sy) = view_tile_stamp{};
    };

    // A stored row past the picture's rows (the picture shrank) restarts at row 0.
    int row = resume_row < tiles_y ? resume_row : 0;
    const int first = row;
    for (;;) {
        if (row >= row0 && row < row1) {
            for (int tx = col0; tx < col1; ++tx) {
                // A tile that cannot be composed for want of memory shows as it was.
                pic->show_display_tile(tx, row, mode);
                pic->show_display_tile(tx + 1, row, mode);
                pic->show_display_tile(tx + 1, row + 1, mode);
                pic->show_display_tile(tx, row + 1, mode);
                const uint32_t v = pic->tile_rendered_version(tx, row);
                c_view_pic_tile* seen = data->tiles.at(tx, row);
                // A tile is marked only when the version moved since the view last took it over; a
                // tile without view data is skipped.
                if (seen && seen->shown_version != v) {
                    seen->shown_version = v;
                    mark_changed(tx, row);
                }
            }
        }
        // The deadline is checked after every row, including rows outside the view, so one call
        // scans at least one row.
        if (zk::deadline_passed(zk::now_ms(), deadline)) {
            update_all_and_blit_changed(canvas);
            // The next call starts at the next row; rows already scanned stay taken over.
            resume_row = row + 1 < tiles_y ? row + 1 : 0;
            if (done)
                *done = false;
            return;
        }
        row = row + 1 < tiles_y ? row + 1 : 0;
        if (row == first || tiles_y == 1)
            break;
    }
    update_all_and_blit_changed(canvas);
    // After a full cycle row is back at first, so the next call starts where this one did.
    resume_row = row;
}

void c_renderer::render_band(zk::NCanvas& canvas, double x, double y, int w, int h, int phase)
{
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    c_pic* pic = view->pic;
    if (!pic || !screen_buf)
        return;
    // The band is clipped to the screen buffer; an empty band or a picture without display image
    // draws nothing.
    const int right = int(std::min<int64_t>(int64_t(ix) + w, screen_buf->width()));
    const int bottom = int(std::min<int64_t>(int64_t(iy) + h, screen_buf->height()));
    if (right <= std::max(ix, 0) || bottom <= std::max(iy, 0) || !pic->image())
        return;
    // The outline is drawn straight into screen_buf at the given phase, without sampling the
    // picture again.
    if (shows_outline(view)) {
        const view_selection_mask cells(pic->selection());
        view_sample_args a = sample_args(view, &cells, screen_buf.get(), ix, iy, w, h);
        a.phase = phase;
        draw_selection_outline(a);
    }
    blit(canvas, ix, iy, right - ix, bottom - iy);
}

void c_renderer::scroll(double dx, double dy)
{
    if (!view->pic || !std::isfinite(dx) || !std::isfinite(dy))
        return;
    // Whole client pixels only, truncated toward zero: dx = 2.7 scrolls by -2.
    const int ix = int(-dx), iy = int(-dy);
    if (ix == 0 && iy == 0)
        return;
    // The move is the picture distance of that pixel offset, so it follows the view's angle, zoom
    // and mirroring.
    const point2d p0 = view->view_to_pic(0, 0), p1 = view->view_to_pic(ix, iy);
    const double cx = view->transform.cx + p1.x - p0.x, cy = view->transform.cy + p1.y - p0.y;
    if (cx == view->transform.cx && cy == view->transform.cy)
        return;
    view->transform.cx = cx;
    view->transform.cy = cy;
    // Nothing is shifted in the buffers: all stamps are reset and a repaint is requested.
    view->invalidate_all();
    view->Invalidate();
}
