/*
 * Implements the chat canvas's focus and right-button handling, and the look-up behind its painter
 * report. A right press clears painter_reported and, like each drag step, calls show_painters_at.
 * With Ctrl held, that maps the client point to the picture, asks painters_at for one line per
 * user with paint there, and puts the lines into the current tab's chat log. It then sets the
 * flag, so the rest of the press writes nothing more.
 */
#include "chat/window/chat_canvas.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QStringList>
#include <cmath>

#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/window/chat_pages.h"
#include "chat/window/zelk_chat.h"
#include "framework/control.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

// Folder layers are skipped; any other layer with nonzero alpha at the point counts as paint.
bool has_paint_at(const c_pic* pic, int px, int py)
{
    for (const c_layer* layer : pic->layers())
        if (!layer->is_folder() && layer_get_pixel(layer, px, py).a != 0)
            return true;
    return false;
}

} // namespace

QStringList painters_at(const c_chat_image* image, int px, int py)
{
    QStringList lines;
    // A point outside the image gives no lines, so the layers are only read inside the image's
    // size.
    if (!image || px < 0 || py < 0 || px >= image->width || py >= image->height)
        return lines;
    for (const c_pic* pic : image->user_pics) {
        if (!has_paint_at(pic, px, py))
            continue;
        // A picture whose user the model does not find adds no line.
        if (const c_user* user = chat_find_user(pic->user_id()))
            lines << painter_line(user->name, user->id);
    }
    return lines;
}

c_chat_canvas::c_chat_canvas(ZelkChat* w, c_pic* p) : c_canvas_view(p), window(w) {}

c_chat_canvas::~c_chat_canvas() = default;

void c_chat_canvas::OnSetFocus(QWidget*)
{
    // The input method belongs to the chat line only.
    if (QInputMethod* im = QGuiApplication::inputMethod()) {
        im->reset();
        im->hide();
    }
}

void c_chat_canvas::OnRightDown(int x, int y, unsigned keys)
{
    // Cleared at every press, so each new press may report once even when the last one did.
    painter_reported = false;
    show_painters_at(x, y);
    c_canvas_view::OnRightDown(x, y, keys);
}

void c_chat_canvas::OnRightDrag(int x, int y, unsigned keys)
{
    show_painters_at(x, y);
    c_canvas_view::OnRightDrag(x, y, keys);
}

void c_chat_canvas::show_painters_at(int x, int y)
{
    if (painter_reported || !zk::held_keys().ctrl || !pic || !window)
        return;
    auto* image = dynamic_cast<c_chat_image*>(pic->shared_image());
    if (!image)
        return;
    const point2d p = view_to_pic(x, y);
    // The point is checked before the int conversions below: a NaN, infinite or huge coordinate
    // has no int value to convert to.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e9 || std::fabs(p.y) > 1e9)
        return;
    const QStringList lines = painters_at(image, int(p.x), int(p.y));
    if (lines.isEmpty())
        return;
    ImageWidget* tab = window->current_image_widget();
    if (!tab)
        return;
    // Each line goes on top, so the later picture's line stands above.
    for (const QString& line : lines)
        tab->add_log_text(line);
    // Set only once lines were written, so a drag with no paint under it keeps looking at each
    // point it reaches.
    painter_reported = true;
}
