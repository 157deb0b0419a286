/*
 * Builds the layer list from pooled row widgets placed by hand inside a scroll area's viewport.
 * CLayerCtrls observes the current picture and answers most notifications with refresh, which
 * clears every row's layer and runs layout_rows. layout_rows walks the layers from the top, gives
 * each listed layer the next row, and places it by depth and scroll offset before setting the
 * scroll range. Parts read their layer through their row when painting. Presses become
 * paint-manager calls, except folder opening, which goes to the picture.
 */
#include "ui/layer_ctrls.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/app.h"
#include "paint/paint_mgr.h"
#include "picture/pic.h"
#include "widgets/painter.h"

namespace {

constexpr int thumb_side = 40; // the longer side of a thumbnail box
constexpr int min_row_height = 20;
constexpr int indent_per_level = 10;
constexpr int clip_indent = 7;  // visibility button of a clipped layer
constexpr int button_side = 16; // visibility button
constexpr int folder_side = 20; // folder button
constexpr int scroll_tail = 20; // room below the last row

const QColor current_title_color(130, 130, 190);
const QColor drop_mark_color(255, 0, 0);

c_paint_mgr* mgr_of(const c_layer* layer) { return layer ? pic_paint_mgr(layer->pic()) : nullptr; }

QPixmap layer_icon(c_app::layer_icon which) { return g_app_model ? g_app_model->layer_icons[which] : QPixmap(); }

} // namespace

// The shorter side is scaled by 40 over the longer and truncated: a 100 x 50 picture gives 40 x
// 20, and a 30 x 90 picture gives 13 x 40.
thumb_box layer_thumb_box(int w, int h)
{
    if (w <= 0 || h <= 0)
        return {};
    if (w > h)
        return {thumb_side, int(h * (double(thumb_side) / w))};
    return {int(w * (double(thumb_side) / h)), thumb_side};
}

// Four pixels of margin over the box: 40 x 20 gives 24, 13 x 40 gives 44, and a 0 x 0 box still
// gives 20.
int layer_row_height(const thumb_box& box) { return std::max(min_row_height, box.h + 4); }

// d removes the gap the moved layer leaves when it comes from a lower index: from 2 onto 5 gives 5
// in the upper half and 4 in the lower; from 5 onto 2 gives 3 and 2.
int layer_drop_index(int from, int onto, bool upper_half)
{
    const int d = from < onto ? 1 : 0;
    return upper_half ? onto - d + 1 : onto - d;
}

// ---------------------------------------------------------------- title

std::function<void(CLayerTitle*)> CLayerTitle::run_drag = [](CLayerTitle* title) {
    // The default drag carries empty mime data, so targets recognise it only by its source being a
    // CLayerTitle; exec blocks until the drag ends.
    auto* drag = new QDrag(title);
    drag->setMimeData(new QMimeData);
    drag->exec(Qt::MoveAction);
};

CLayerTitle::CLayerTitle(CLayerCtrl* r) : CLayerPart(r) { setAcceptDrops(true); }

void CLayerTitle::mouse_down(int, int)
{
    c_layer* layer = row->layer;
    if (c_paint_mgr* m = mgr_of(layer))
        m->set_active_layer(layer);
    // Refreshes during the drag may give this row another layer: the drop works
    // with what was pressed.
    drag_layer = layer;
    drag_pic = layer ? layer->pic() : nullptr;
    run_drag(this);
    // Cleared once exec returns, so a drop that names this title as source after its drag has
    // ended finds a null drag_layer and does nothing.
    drag_layer = nullptr;
    drag_pic = nullptr;
}

void CLayerTitle::drop_from(CLayerTitle* source, int y)
{
    c_layer* s = source->drag_layer;
    c_pic* sp = source->drag_pic;
    c_layer* t = row->layer;
    // Ignores a drop with nothing remembered, a drop onto the dragged layer itself, and a drop
    // onto a row of another picture.
    if (!s || !t || s == t || !sp || sp != t->pic())
        return;
    // The target row belongs to the shown picture, so sp is alive; the dragged
    // layer may have been removed meanwhile.
    const int i = sp->index_of(s), j = sp->index_of(t);
    if (i < 0 || j < 0)
        return;
    if (c_paint_mgr* m = sp->paint_mgr())
        m->layer_move(s, layer_drop_index(i, j, y < height() / 2));
}

void CLayerTitle::mark_drop(int y)
{
    // -1 for the upper half and 1 for the lower; paintEvent turns these into a 2-pixel red bar at
    // the top or a 3-pixel one at the bottom.
    drop_mark = y < height() / 2 ? -1 : 1;
    update();
}

void CLayerTitle::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void CLayerTitle::dragMoveEvent(QDragMoveEvent* e)
{
    // Only rows of a layer list are dragged onto a title.
    if (!qobject_cast<CLayerTitle*>(e->source()))
        return;
    e->acceptProposedAction();
    mark_drop(e->position().toPoint().y());
}

void CLayerTitle::dragLeaveEvent(QDragLeaveEvent*)
{
    drop_mark = 0;
    update();
}

void CLayerTitle::dropEvent(QDropEvent* e)
{
    // The move runs inside guard_event; the mark is cleared and repainted afterwards whether or
    // not the drop was accepted.
    guard_event([&] {
        if (auto* source = qobject_cast<CLayerTitle*>(e->source())) {
            drop_from(source, e->position().toPoint().y());
            e->acceptProposedAction();
        }
    });
    drop_mark = 0;
    update();
}

void CLayerTitle::paintEvent(QPaintEvent*)
{
    c_layer* layer = row->layer;
    if (!layer)
        return;
    CPainter p(this);
    const int w = width(), h = height();
    const bool current = layer->pic() && layer->pic()->current_layer() == layer;
    p.fillRect(0, 0, w, h, current ? current_title_color : QColor(Qt::white));
    p.draw_text(3, (h - p.fontMetrics().height()) / 2, layer->name());
    if (drop_mark < 0)
        p.fillRect(0, 0, w, 2, drop_mark_color);
    else if (drop_mark > 0)
        p.fillRect(0, h - 3, w, 3, drop_mark_color);
}

// ---------------------------------------------------------------- visibility button

void CVisibleButton::mouse_down(int, int)
{
    c_layer* layer = row->layer;
    if (c_paint_mgr* m = mgr_of(layer))
        m->layer_set_visible(layer, !layer->is_visible());
}

void CVisibleButton::paintEvent(QPaintEvent*)
{
    c_layer* layer = row->layer;
    if (!layer)
        return;
    CPainter p(this);
    p.fillRect(rect(), Qt::white);
    const bool visible = layer->is_visible();
    const QPixmap icon = layer_icon(visible ? c_app::icon_visible : c_app::icon_hidden);
    if (!icon.isNull())
        p.drawPixmap(0, 0, icon);
    else
        p.draw_text(0, 0, visible ? "○" : "_");
}

// ---------------------------------------------------------------- thumbnail

bool CLayerThumbnail::update_image(c_layer* layer)
{
    // The layer must have a thumbnail; paintEvent checks this before calling.
    const zk::c_dib24* thumb = layer->data()->thumb.get();
    const int tw = thumb->width(), th = thumb->height();
    // A size change drops the copy, and a new copy is always filled even when change_count equals
    // shown_version.
    if (image && (image->width() != tw || image->height() != th))
        image.reset();
    bool fresh = false;
    if (!image) {
        image = std::make_unique<QImage>(tw, th, QImage::Format_RGB888);
        fresh = true;
    }
    // change_count serves as a version: an unchanged count means the copy is current and nothing
    // is copied.
    const int version = int(layer->data()->change_count);
    if (!fresh && version == shown_version)
        return false;
    shown_version = version;
    for (int y = 0; y < th; ++y) {
        const uint8_t* src = thumb->pixel(0, y);
        uint8_t* dst = image->scanLine(y);
        for (int x = 0; x < tw; ++x, src += 3, dst += 3) {
            // The three bytes of each pixel are copied in reverse order into the RGB888 scan line.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return true;
}

void CLayerThumbnail::paintEvent(QPaintEvent*)
{
    c_layer* layer = row->layer;
    // A row that was handed another layer forgets the shown version, so the next update_image
    // copies even if the two counts happen to match.
    if (layer != shown_layer) {
        shown_layer = layer;
        shown_version = -1;
    }
    QPainter p(this);
    const int w = width(), h = height();
    if (layer && layer->pic() && layer->data()->thumb) {
        p.setPen(Qt::gray);
        p.drawRect(0, 0, w - 1, h - 1);
        update_image(layer);
        // The image is scaled into the area inside the gray 1-pixel frame; layout_rows sizes the
        // thumbnail to the box plus 2, so that area is the box itself.
        p.drawImage(QRect(1, 1, w - 2, h - 2), *image);
    } else {
        p.fillRect(rect(), Qt::gray);
    }
}

// ---------------------------------------------------------------- folder button

CLayerFolderButton::CLayerFolderButton(CLayerCtrl* r) : CLayerPart(r) { resize(folder_side, folder_side); }

void CLayerFolderButton::mouse_down(int, int)
{
    c_layer* layer = row->layer;
    if (!layer || !layer->pic())
        return;
    // Opening and closing is the viewer's own business: no paint command, and
    // the folder's section, which places new layers, stays as every copy has it.
    layer->pic()->show_folder_open(layer, !layer->is_shown_open());
}

void CLayerFolderButton::paintEvent(QPaintEvent*)
{
    c_layer* layer = row->layer;
    if (!layer)
        return;
    QPainter p(this);
    const QPixmap icon = layer_icon(layer->is_shown_open() ? c_app::icon_folder_open : c_app::icon_folder_closed);
    if (!icon.isNull())
        p.drawPixmap(0, 0, icon);
}

// ---------------------------------------------------------------- row

CLayerCtrl::CLayerCtrl(CLayerCtrls* o) : owner(o)
{
    // Each part keeps this row as its row pointer and is then made a Qt child of it, so the parts
    // go away with the row.
    title = new CLayerTitle(this);
    visible_button = new CVisibleButton(this);
    thumbnail = new CLayerThumbnail(this);
    folder_button = new CLayerFolderButton(this);
    for (QWidget* w : std::initializer_list<QWidget*>{title, visible_button, thumbnail, folder_button})
        w->setParent(this);
    layout();
}

void CLayerCtrl::layout()
{
    const int w = width(), h = height();
    // The visibility button of a clipped layer starts 7 pixels in instead of 1 and is centred
    // vertically in the row.
    int x = layer_is_clipping(layer) ? clip_indent : 1;
    visible_button->setGeometry(x, (h - button_side) / 2, button_side, button_side);
    x += button_side;
    // Folders show the folder button and plain layers show the thumbnail in the same slot; the
    // title takes the remaining width, inset by 1 pixel at top and bottom.
    if (layer && layer->is_folder()) {
        thumbnail->hide();
        folder_button->show();
        folder_button->move(x, (h - folder_button->height()) / 2);
        x += folder_button->width();
    } else {
        thumbnail->show();
        folder_button->hide();
        thumbnail->move(x, (h - thumbnail->height()) / 2);
        x += thumbnail->width();
    }
    title->setGeometry(x, 1, w - x, h - 2);
}

void CLayerCtrl::repaint_parts()
{
    update();
    for (QWidget* w : std::initializer_list<QWidget*>{title, visible_button, thumbnail, folder_button})
        w->update();
}

// ---------------------------------------------------------------- list

CLayerCtrls::CLayerCtrls() : rows_view(new CLayerCtrls_)
{
    setViewport(rows_view);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CLayerCtrls::vslider_moved);
    if (c_pic* p = app_current_pic())
        set_pic(p);
}

CLayerCtrls::~CLayerCtrls()
{
    if (pic)
        pic->remove_observer(this);
}

void CLayerCtrls::reset_rows(int n)
{
    // The pool only grows; new rows start hidden, and layout_rows hides spare rows through
    // hide_rows.
    while (rows.size() < n) {
        auto* r = new CLayerCtrl(this);
        r->setParent(rows_view);
        r->hide();
        rows.push_back(r);
    }
    // Rows stay shown: layout_rows hides those it does not use, and hiding and
    // showing every row again would cost more than the layout.
    for (CLayerCtrl* r : rows)
        r->layer = nullptr;
}

void CLayerCtrls::set_pic(c_pic* p)
{
    if (pic)
        pic->remove_observer(this);
    pic = p;
    if (!p) {
        hide_rows(0);
        return;
    }
    p->add_observer(this);
    reset_rows(p->layer_count());
    layout_rows();
}

void CLayerCtrls::refresh()
{
    // Called from inside the picture's notification loop: the observer list must
    // not change, so the list stays registered.
    if (!pic) {
        hide_rows(0);
        return;
    }
    reset_rows(pic->layer_count());
    layout_rows();
}

void CLayerCtrls::layout_rows()
{
    if (!pic)
        return;
    pic->rebuild_layer_tree();
    const int n = pic->layer_count();
    if (rows.size() < n)
        reset_rows(n); // layers came without a notification
    const thumb_box box = layer_thumb_box(pic->width(), pic->height());
    const int row_h = layer_row_height(box);
    const int list_w = rows_view->width();
    int k = 0, total = 0;
    // Walks from the top layer (highest index) down, so k is both row and list position, and a
    // layer not shown in the list leaves k unchanged. For example, three listed layers with row
    // height 24 sit at y 0, 24 and 48, each minus scroll_offset.
    for (int i = n - 1; i >= 0; --i) {
        CLayerCtrl* r = rows.at(k);
        c_layer* layer = pic->layer(i);
        r->layer = layer;
        if (!layer->is_shown_in_list())
            continue; // the same row serves the next layer
        r->setGeometry(indent_per_level * layer->depth(), k * row_h - scroll_offset, list_w, row_h);
        r->thumbnail->resize(box.w + 2, box.h + 2);
        r->layout();
        r->show();
        r->repaint_parts();
        total += r->height();
        ++k;
    }
    // Rows from k on lose their layer and hide, including a row last handed a layer that is not
    // listed.
    hide_rows(k);
    total += scroll_tail;
    const int list_h = rows_view->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(list_h);
    bar->setSingleStep(row_h);
    // The range leaves 20 pixels below the last row: three 24-pixel rows in a 60-pixel view give a
    // total of 92 and a range of 0 to 32.
    bar->setRange(0, std::max(0, total - list_h));
}

void CLayerCtrls::hide_rows(int from)
{
    for (int i = from; i < rows.size(); ++i) {
        rows.at(i)->layer = nullptr;
        rows.at(i)->hide();
    }
}

CLayerCtrl* CLayerCtrls::row_of(const c_layer* layer) const
{
    if (!layer)
        return nullptr;
    for (CLayerCtrl* r : rows)
        if (r->layer == layer)
            return r;
    return nullptr;
}

int CLayerCtrls::rows_in_use() const
{
    int n = 0;
    for (CLayerCtrl* r : rows)
        n += r->layer && r->isVisibleTo(rows_view) ? 1 : 0;
    return n;
}

void CLayerCtrls::on_layer_prop_changed(c_layer* layer, int code)
{
    CLayerCtrl* r = row_of(layer);
    if (!r)
        return;
    // Code 3 lays the row out again because the button indent depends on layer_is_clipping; codes
    // 0 and 3 repaint the parts, and other codes are ignored.
    if (code == 3)
        r->layout();
    if (code == 0 || code == 3)
        r->repaint_parts();
}

void CLayerCtrls::on_layer_added(c_layer* layer)
{
    // A layer added into a folder this list shows closed (the picture holds
    // the folder open, so new layers go in): the folders around it open, so
    // the new layer shows.
    int steps = 0;
    // Walks up through the parents, opening each one in this view, and stops after at most
    // max_folder_nesting + 1 folders.
    for (c_layer* f = layer ? layer->parent() : nullptr; f && steps <= max_folder_nesting; f = f->parent(), ++steps)
        f->pic()->show_folder_open(f, true);
    refresh();
}

void CLayerCtrls::on_layer_thumbnail_changed(c_layer* layer)
{
    if (CLayerCtrl* r = row_of(layer))
        r->thumbnail->update();
}

void CLayerCtrls::on_current_layer_changed(c_layer* now, c_layer* before)
{
    // Repaints the rows of both the new and the previous current layer so the highlight moves; a
    // null or unlisted layer has no row and is skipped.
    for (c_layer* l : {now, before})
        if (CLayerCtrl* r = row_of(l))
            r->repaint_parts();
}

void CLayerCtrls::vslider_moved(int v)
{
    scroll_offset = v;
    layout_rows();
}

void CLayerCtrls::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    layout_rows();
}
