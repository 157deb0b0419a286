#pragma once
// The framework's drawing layer. Each control owns a zk::TCanvas that holds the
// painter in use for the control's window, drawing into the window's back buffer:
// the paint painter during a paint event, or one taken on demand (GetDC) that stays
// until the end of the event being handled, when the control releases it and the
// drawn pixels are shown. zk::c_canvas borrows a painter for the length of a
// painting call; zk::NCanvas is the facade handed to zk::NControl::DoPaint.
//
// Colour values are COLORREF values (red in the low byte); a negative value -n names
// the system colour with index n (low byte; -5 is COLOR_WINDOW) (zk::system_color).
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"

namespace zk {

class TControl;

// The colour of a colour value; a negative value -n is the system colour n.
QColor system_color(int32_t value);
QColor color_from_ref(int32_t colorref);

class TCanvas {
public:
    explicit TCanvas(TControl* owner) : m_owner(owner) {}
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    virtual void BeginDraw() {}
    virtual void EndDraw() {}
    virtual void PrepareTools(const bool tools[3]) { (void)tools; }

    // The painter in use; when none is held, takes one on the owner's window (made
    // on demand) and keeps it until the control releases it.
    QPainter* GetDC();
    QPainter* DC() const { return m_dc; }
    bool HasDC() const { return m_dc != nullptr; }
    // True while the painter is the one of a paint event.
    bool HoldsPaintDC() const { return m_dc != nullptr && m_paint_dc; }
    // Ends a painter taken on demand and shows what it drew (done by the control at
    // the end of each event; callers may flush earlier).
    void ReleaseDC();

    TControl* Owner() const { return m_owner; }
    int32_t BrushColor() const { return m_brush_color; }
    void SetBrushColor(int32_t c) { m_brush_color = c; }
    int32_t PenColor() const { return m_pen_color; }
    void SetPenColor(int32_t c) { m_pen_color = c; }

    void FillRect(const TRect& r);
    void FrameRect(const TRect& r);
    TRect ClipBox();
    void Rectangle(int left, int top, int right, int bottom);
    void RoundRect(int left, int top, int right, int bottom, int rx, int ry);
    void Ellipse(int left, int top, int right, int bottom);
    void Polygon(const std::vector<QPoint>& points);
    void SetPixel(int x, int y, int32_t color);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void TextOut(int x, int y, const std::string& text);
    QSize TextExtent(const std::string& text);
    void Frame3DSunken(int left, int top, int right, int bottom);
    void Frame3DRaised(int left, int top, int right, int bottom);
    void DrawPattern(int x, int y, const std::string& pattern, bool enabled);

private:
    friend class control_window;
    friend class c_canvas;
    void frame_3d(int left, int top, int right, int bottom, const QPen& first, const QPen& second);
    // Installed by the window during a paint event.
    void set_paint_dc(QPainter* p)
    {
        m_dc = p;
        m_paint_dc = p != nullptr;
    }

    TControl* m_owner;
    QPainter* m_dc = nullptr;
    bool m_paint_dc = false;
    int32_t m_brush_color = 0xFFFFFF;
    int32_t m_pen_color = 0;
    QPoint m_pos;
};

// The painter of a canvas, taken on demand; none for no canvas.
inline QPainter* GetCanvasDC(TCanvas* c) { return c ? c->GetDC() : nullptr; }

// Borrows a painter for the canvas while it lives, unless the canvas holds one.
class c_canvas {
public:
    explicit c_canvas(TCanvas* canvas);
    virtual ~c_canvas();
    c_canvas(const c_canvas&) = delete;
    c_canvas& operator=(const c_canvas&) = delete;
    TCanvas* canvas() const { return m_canvas; }

private:
    TCanvas* m_canvas;
    bool m_borrowed = false;
};

// The drawing facade of the owner-drawn controls and the views.
class NCanvas {
public:
    explicit NCanvas(TCanvas* canvas) : m_canvas(canvas) {}
    virtual ~NCanvas() = default;

    TCanvas* canvas() const { return m_canvas; }
    QPainter* painter() const { return m_canvas->GetDC(); }

    // Fills with a colour packed as rgb24 (red low byte); only the low 24 bits count.
    void FillRect(int x, int y, int width, int height, uint32_t color)
    {
        FillRectLTRB(x, y, x + width, y + height, color);
    }
    void FillRect(int x, int y, int width, int height, rgb24 color)
    {
        FillRectLTRB(x, y, x + width, y + height, color.packed());
    }
    void FillRectLTRB(int left, int top, int right, int bottom, uint32_t color);
    void DrawText(int x, int y, const std::string& text) { m_canvas->TextOut(x, y, text); }
    void TextOut(int x, int y, const std::string& text) { m_canvas->TextOut(x, y, text); }
    int TextWidth(const std::string& text) { return m_canvas->TextExtent(text).width(); }
    void Frame3DSunken(int x, int y, int width, int height) { m_canvas->Frame3DSunken(x, y, x + width, y + height); }
    void Frame3DRaised(int x, int y, int width, int height) { m_canvas->Frame3DRaised(x, y, x + width, y + height); }
    // Draws an image unscaled at (x, y).
    void DrawImage(int x, int y, const QImage& image);

private:
    TCanvas* m_canvas;
};

} // namespace zk
