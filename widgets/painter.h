#pragma once
// Painting helpers of the hand-drawn controls. Colours given as one 32-bit value
// hold red in the low byte, green in the next and blue in the third (the packing
// of rgb24).
#include <QColor>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <string>

QColor color_from_packed(uint32_t rgb);

// Fills the rectangle opaquely.
void painter_fill_rect(QPainter& p, int x, int y, int width, int height, uint32_t rgb);
// Draws the text so that its top sits at `top` (baseline at top + the font's ascent).
void painter_draw_text(QPainter& p, int x, int top, const QString& text);
// The width of the whole text in the painter's font.
int painter_text_width(QPainter& p, const QString& text);

// A painter with a current point for line drawing.
class CPainter : public QPainter {
public:
    explicit CPainter(QPaintDevice* device) : QPainter(device) {}
    ~CPainter() { end(); }

    void move_to(int x, int y)
    {
        m_x = x;
        m_y = y;
    }
    void line_to(int x, int y);
    // The rectangle with corners (x1, y1) and (x2, y2).
    void draw_rect(int x1, int y1, int x2, int y2) { drawRect(x1, y1, x2 - x1, y2 - y1); }
    // Draws an 8-bit text in the local encoding with its top at `top`.
    void draw_text(int x, int top, const std::string& text);
    void set_pen(const QColor& c) { setPen(c); }
    static QColor light_gray() { return QColor(Qt::lightGray); }
    static QColor dark_gray() { return QColor(Qt::darkGray); }

private:
    int m_x = 0;
    int m_y = 0;
};
