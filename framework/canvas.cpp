/*
 * Maps colour values to QColor and implements the canvas drawing calls on a QPainter over the
 * owner window's back buffer. GetDC returns the painter already held (the paint-event one or an
 * earlier on-demand one). Otherwise it opens a painter on the buffer and queues its release to the
 * event loop, so drawing done outside an event still reaches the screen. ReleaseDC ends that
 * painter and asks for a repaint. c_canvas borrows a painter for one painting call and restores it
 * afterwards; NCanvas forwards its calls to TCanvas.
 */
#include "framework/canvas.h"

#include <QFontMetrics>
#include <QPointer>
#include <QPolygon>

#include "framework/application.h"
#include "framework/control.h"

namespace zk {

namespace {

// The classic system colour table (COLOR_SCROLLBAR = 0 ... COLOR_MENUBAR = 30).
const uint32_t k_system_colors[31] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

} // namespace

QColor color_from_ref(int32_t c)
{
    const uint32_t v = uint32_t(c);
    // Red is in the low byte: 0x123456 gives red 0x56, green 0x34 and blue 0x12.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QColor system_color(int32_t value)
{
    if (value >= 0)
        return color_from_ref(value);
    // The low byte of the negated value picks the entry: -5 and -261 both give index 5, and
    // indexes from 31 up give black. Negating in 64 bits keeps INT32_MIN from overflowing; its low
    // byte is 0.
    const unsigned index = unsigned(-int64_t(value)) & 0xFF;
    return color_from_ref(int32_t(index < 31 ? k_system_colors[index] : 0));
}

TCanvas::~TCanvas()
{
    // Only an on-demand painter is ended here; a paint-event painter belongs to paintEvent.
    if (m_dc && !m_paint_dc)
        ReleaseDC();
}

QPainter* TCanvas::GetDC()
{
    // Nested drawing calls share the one painter already held, with its state.
    if (m_dc)
        return m_dc;
    // GetHandle creates the owner's window if it has none.
    control_window* w = m_owner ? m_owner->GetHandle() : nullptr;
    if (!w)
        return nullptr;
    // The buffer is sized before the painter opens on it, so the image under the painter is not
    // replaced while this call draws.
    w->ensure_buffer();
    QImage& buffer = w->back_buffer();
    m_dc = new QPainter(&buffer);
    m_dc->setFont(default_font());
    m_paint_dc = false;
    // Drawing done outside any event of the window (from a timer, say) is shown once
    // control returns to the event loop.
    QPointer<control_window> guard(w);
    TControl* owner = m_owner;
    QMetaObject::invokeMethod(
        w,
        [guard, owner] {
            // The release runs only if the window still exists, still serves the same control, and
            // that control still holds a painter. If the event's end already released it, nothing
            // happens.
            if (guard && guard->control() == owner && owner->Canvas()->HasDC())
                owner->Canvas()->ReleaseDC();
        },
        Qt::QueuedConnection);
    return m_dc;
}

void TCanvas::ReleaseDC()
{
    // A paint-event painter is left alone; paintEvent removes it after painting.
    if (!m_dc || m_paint_dc)
        return;
    m_dc->end();
    delete m_dc;
    m_dc = nullptr;
    // The repaint request copies the buffer's new pixels to the screen.
    if (control_window* w = m_owner ? m_owner->window() : nullptr)
        w->update();
}

void TCanvas::FillRect(const TRect& r)
{
    QPainter* p = GetDC();
    if (!p)
        return;
    // Right and bottom are exclusive, so (10,10,20,15) fills 10×5 pixels.
    p->fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), system_color(m_brush_color));
}

void TCanvas::FrameRect(const TRect& r)
{
    QPainter* p = GetDC();
    // Empty or inverted rectangles draw nothing. Otherwise four one-pixel strips in the brush
    // colour trace the inside edge, with the right and bottom strips at right-1 and bottom-1.
    if (!p || r.right <= r.left || r.bottom <= r.top)
        return;
    const QColor c = system_color(m_brush_color);
    p->fillRect(QRect(r.left, r.top, r.right - r.left, 1), c);
    p->fillRect(QRect(r.left, r.bottom - 1, r.right - r.left, 1), c);
    p->fillRect(QRect(r.left, r.top, 1, r.bottom - r.top), c);
    p->fillRect(QRect(r.right - 1, r.top, 1, r.bottom - r.top), c);
}

TRect TCanvas::ClipBox()
{
    QPainter* p = GetDC();
    if (!p)
        return TRect();
    // With clipping (a paint event), the result is the clip's bounding box widened to whole
    // pixels. Without it, the result is the whole device, which is the back buffer.
    QRect box = p->hasClipping()
                    ? p->clipBoundingRect().toAlignedRect()
                    : QRect(QPoint(0, 0), p->device() ? QSize(p->device()->width(), p->device()->height()) : QSize());
    return TRect(box.left(), box.top(), box.left() + box.width(), box.top() + box.height());
}

void TCanvas::Rectangle(int left, int top, int right, int bottom)
{
    BeginDraw();
    if (QPainter* p = GetDC())
        p->drawRect(left, top, right - left - 1, bottom - top - 1);
    EndDraw();
}

void TCanvas::RoundRect(int left, int top, int right, int bottom, int rx, int ry)
{
    BeginDraw();
    const bool tools[3] = {true, true, true};
    PrepareTools(tools);
    if (QPainter* p = GetDC())
        p->drawRoundedRect(QRect(left, top, right - left - 1, bottom - top - 1), rx / 2.0, ry / 2.0);
    EndDraw();
}

void TCanvas::Ellipse(int left, int top, int right, int bottom)
{
    BeginDraw();
    const bool tools[3] = {true, true, true};
    PrepareTools(tools);
    if (QPainter* p = GetDC())
        p->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    EndDraw();
}

void TCanvas::Polygon(const std::vector<QPoint>& points)
{
    BeginDraw();
    if (QPainter* p = GetDC(); p && !points.empty())
        p->drawPolygon(points.data(), int(points.size()));
    EndDraw();
}

void TCanvas::SetPixel(int x, int y, int32_t color)
{
    BeginDraw();
    const bool tools[3] = {true, true, false};
    PrepareTools(tools);
    if (QPainter* p = GetDC())
        p->fillRect(QRect(x, y, 1, 1), system_color(color));
    EndDraw();
}

void TCanvas::MoveTo(int x, int y) { m_pos = QPoint(x, y); }

void TCanvas::LineTo(int x, int y)
{
    BeginDraw();
    if (QPainter* p = GetDC()) {
        // Pen values 0xFF0000 and 0 select the application's red and black pens. Any other value
        // keeps the painter's current pen.
        if (g_app && m_pen_color == 0xFF0000)
            p->setPen(g_app->red_pen());
        else if (g_app && m_pen_color == 0)
            p->setPen(g_app->black_pen());
        // A line leaves out its last pixel.
        const QPoint to(x, y);
        if (to != m_pos) {
            const QPoint d = to - m_pos;
            // The line ends one step short along its longer axis. From (0,0) to (10,4) there are
            // 10 steps, so the line ends at (9, 3.6). When start and end are equal, nothing is
            // drawn.
            const int steps = std::max(std::abs(d.x()), std::abs(d.y()));
            const QPointF last(to.x() - double(d.x()) / steps, to.y() - double(d.y()) / steps);
            p->drawLine(QPointF(m_pos), last);
        }
    }
    // The position moves even when no painter was available or nothing was drawn.
    m_pos = QPoint(x, y);
    EndDraw();
}

void TCanvas::TextOut(int x, int y, const std::string& text)
{
    BeginDraw();
    if (QPainter* p = GetDC()) {
        p->setBackgroundMode(Qt::TransparentMode);
        // y is the text's top; adding the ascent gives the baseline QPainter expects. The
        // transparent mode leaves the background behind the glyphs untouched.
        p->drawText(x, y + p->fontMetrics().ascent(), QString::fromStdString(text));
    }
    EndDraw();
}

QSize TCanvas::TextExtent(const std::string& text)
{
    QPainter* p = GetDC();
    // Without a painter, the text is measured with the default font. The height is the font's line
    // height, whatever the text.
    const QFontMetrics fm = p ? p->fontMetrics() : QFontMetrics(default_font());
    return QSize(fm.horizontalAdvance(QString::fromStdString(text)), fm.height());
}

void TCanvas::frame_3d(int left, int top, int right, int bottom, const QPen& first, const QPen& second)
{
    QPainter* p = GetDC();
    if (!p)
        return;
    // save/restore keeps the caller's pen.
    p->save();
    p->setPen(first);
    // The first pen draws the left and top edges and the second pen the right and bottom edges.
    // Sunken passes dark then light; Raised passes light then dark.
    p->drawLine(left, bottom - 1, left, top);
    p->drawLine(left, top, right - 1, top);
    p->setPen(second);
    p->drawLine(right - 1, top, right - 1, bottom - 1);
    p->drawLine(right - 1, bottom - 1, left, bottom - 1);
    p->restore();
}

void TCanvas::Frame3DSunken(int left, int top, int right, int bottom)
{
    const QPen dark(QColor(0x14, 0x14, 0x14)), light(QColor(0xF0, 0xF0, 0xF0));
    // Without the application, local pens of the same colours are used.
    frame_3d(left, top, right, bottom, g_app ? g_app->dark_gray_pen() : dark, g_app ? g_app->light_gray_pen() : light);
}

void TCanvas::Frame3DRaised(int left, int top, int right, int bottom)
{
    const QPen dark(QColor(0x14, 0x14, 0x14)), light(QColor(0xF0, 0xF0, 0xF0));
    frame_3d(left, top, right, bottom, g_app ? g_app->light_gray_pen() : light, g_app ? g_app->dark_gray_pen() : dark);
}

void TCanvas::DrawPattern(int x, int y, const std::string& pattern, bool enabled)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Each character is one column from x. '1' is black (0x7F7F7F when disabled), '2' is
        // white, and any other character leaves the pixel alone.
        if (pattern[i] == '1')
            SetPixel(x + int(i), y, enabled ? 0x000000 : 0x7F7F7F);
        else if (pattern[i] == '2')
            SetPixel(x + int(i), y, 0xFFFFFF);
    }
}

c_canvas::c_canvas(TCanvas* canvas) : m_canvas(canvas)
{
    // With no canvas, or a canvas that already holds a painter, nothing is borrowed and the
    // destructor leaves that painter alone.
    if (!canvas || canvas->HasDC())
        return;
    if (QPainter* p = canvas->GetDC()) {
        // save() lets the destructor undo any state changes made during the borrow.
        p->save();
        p->setFont(default_font());
        m_borrowed = true;
    }
}

c_canvas::~c_canvas()
{
    // Only a painter this object took, and that is still held, is restored and released.
    if (!m_borrowed || !m_canvas->HasDC())
        return;
    m_canvas->DC()->restore();
    m_canvas->ReleaseDC();
}

void NCanvas::FillRectLTRB(int left, int top, int right, int bottom, uint32_t color)
{
    // Masking to 24 bits keeps the value non-negative, so it is read as a colour and never as a
    // system-colour index.
    m_canvas->SetBrushColor(int32_t(color & 0xFFFFFF));
    m_canvas->FillRect(TRect(left, top, right, bottom));
}

void NCanvas::DrawImage(int x, int y, const QImage& image)
{
    if (QPainter* p = m_canvas->GetDC())
        p->drawImage(x, y, image);
}

} // namespace zk
