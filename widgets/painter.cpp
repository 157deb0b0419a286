/*
 * Thin wrappers turn packed colours and top-based text positions into QPainter calls; CPainter
 * adds a current point for line drawing.
 */
#include "widgets/painter.h"

#include <QFontMetrics>

// For example, 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF; the top byte is ignored.
QColor color_from_packed(uint32_t rgb) { return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }

void painter_fill_rect(QPainter& p, int x, int y, int width, int height, uint32_t rgb)
{
    p.fillRect(x, y, width, height, color_from_packed(rgb));
}

void painter_draw_text(QPainter& p, int x, int top, const QString& text)
{
    p.drawText(x, top + p.fontMetrics().ascent(), text);
}

int painter_text_width(QPainter& p, const QString& text) { return p.fontMetrics().horizontalAdvance(text); }

void CPainter::line_to(int x, int y)
{
    // The end point becomes the next start, so successive calls draw a connected polyline.
    drawLine(m_x, m_y, x, y);
    m_x = x;
    m_y = y;
}

void CPainter::draw_text(int x, int top, const std::string& text)
{
    painter_draw_text(*this, x, top, QString::fromLocal8Bit(text.data(), qsizetype(text.size())));
}
