/*
 * Implements the colour dock's controls as views over the application colour manager. The two
 * squares and the transparent square read it through app_color_mgr() when they paint or are
 * pressed. The wheel forwards its HSV reads and writes to the active-colour functions, and each
 * slider reads and writes one byte of the active RGB. c_color_ui notifications repaint, restack or
 * reload a control. Without a manager, the squares paint a default-constructed colour and ignore
 * presses.
 */
#include "ui/color_panel.h"

#include <QPainter>

#include "app/cmd_mgr.h"
#include "paint/app_services.h"

namespace {

constexpr int fb_size = 40;
constexpr int square_size = 20;
constexpr int tp_size = 12;
constexpr int channel_max = 255;

// Channel 0 is red, 1 green, and any other value blue; set_channel picks the byte it writes in the
// same way.
uint8_t channel_of(rgb24 c, int channel) { return channel == 0 ? c.r : channel == 1 ? c.g : c.b; }

void set_channel(rgb24& c, int channel, uint8_t v) { (channel == 0 ? c.r : channel == 1 ? c.g : c.b) = v; }

} // namespace

// ---------------------------------------------------------------- squares

CFBColorCtrl::CColorCtrl::CColorCtrl(int index, QWidget* parent) : m_index(index)
{
    setParent(parent);
    resize(square_size, square_size);
}

void CFBColorCtrl::CColorCtrl::paintEvent(QPaintEvent*)
{
    const c_color_mgr* mgr = app_color_mgr();
    const rgb24 c = mgr ? mgr->rgb_at(m_index) : rgb24();
    QPainter p(this);
    p.fillRect(rect(), QColor(c.r, c.g, c.b));
}

void CFBColorCtrl::CColorCtrl::mouse_down(int, int)
{
    c_color_mgr* mgr = app_color_mgr();
    if (!mgr)
        return;
    // Makes this square's colour the active one; while the transparent colour is on, it also runs
    // the transparent-colour command, the same one a click on the transparent square runs.
    mgr->set_active(m_index);
    if (mgr->is_transparent())
        exec_cmd(cmd::transparent_color);
}

CFBColorCtrl::CTpColorCtrl::CTpColorCtrl(QWidget* parent)
{
    setParent(parent);
    resize(tp_size, tp_size);
}

void CFBColorCtrl::CTpColorCtrl::paintEvent(QPaintEvent*)
{
    const int w = width(), h = height();
    QPainter p(this);
    p.fillRect(rect(), Qt::gray);
    // Two white quarters, top-left and bottom-right, on gray form a small checkerboard; on the 12
    // x 12 square each quarter is 6 x 6.
    p.fillRect(0, 0, w / 2, h / 2, Qt::white);
    p.fillRect(w / 2, h / 2, w / 2, h / 2, Qt::white);
    const c_color_mgr* mgr = app_color_mgr();
    if (mgr && mgr->is_transparent()) {
        p.setPen(Qt::red);
        p.drawRect(0, 0, w - 1, h - 1);
    }
}

void CFBColorCtrl::CTpColorCtrl::mouse_down(int, int) { exec_cmd(cmd::transparent_color); }

CFBColorCtrl::CFBColorCtrl()
{
    resize(fb_size, fb_size);
    const c_color_mgr* mgr = app_color_mgr();
    const int active = mgr ? mgr->active_index() : 0;
    // Siblings stack in the order they are parented: the active colour on top.
    CColorCtrl* lower = new CColorCtrl(1 - active, this);
    CColorCtrl* upper = new CColorCtrl(active, this);
    // Whatever the stacking order, m_main ends up with index 0 and m_sub with index 1: for active
    // 1, lower is index 0 and becomes m_main.
    m_main = active == 0 ? upper : lower;
    m_sub = active == 0 ? lower : upper;
    m_tp = new CTpColorCtrl(this);
    m_main->move(4, 4);
    m_sub->move(18, 18);
    m_tp->move(0, 26);
}

void CFBColorCtrl::color_changed(color_entry, int index)
{
    if (CColorCtrl* sq = square(index))
        sq->update();
}

void CFBColorCtrl::active_changed(color_entry, int index)
{
    if (CColorCtrl* sq = square(index))
        sq->raise();
}

void CFBColorCtrl::transparent_changed() { m_tp->update(); }

// ---------------------------------------------------------------- wheel

c_zk_hsv_ctrl::c_zk_hsv_ctrl() = default;

hsv c_zk_hsv_ctrl::get_hsv() { return color_mgr_active_hsv(); }

void c_zk_hsv_ctrl::set_hsv(hsv color) { color_mgr_set_active_hsv(color); }

void c_zk_hsv_ctrl::color_changed(color_entry, int) { on_color_changed(); }

// ---------------------------------------------------------------- channel sliders

CRGBSlider::CRGBSlider(int channel) : m_channel(channel)
{
    set_range(0, channel_max);
    set_display_max(channel_max);
    // The bar is gray at m_dim with this slider's channel full, e.g. the red slider gets (255,
    // 100, 100); the label is the letter at m_channel in "RGB", so the channel must be 0 to 2.
    const uint8_t dim = uint8_t(m_dim);
    rgb24 bar{dim, dim, dim};
    set_channel(bar, m_channel, channel_max);
    set_bar_color(bar);
    set_label(QString(QLatin1Char("RGB"[m_channel])));
    show_active();
}

void CRGBSlider::show_active() { set_value(channel_of(color_mgr_active_rgb(), m_channel)); }

void CRGBSlider::on_value_changed()
{
    rgb24 c = color_mgr_active_rgb();
    set_channel(c, m_channel, uint8_t(int(value()) & 0xFF));
    color_mgr_set_active_rgb(c);
    show_active();
}

void CRGBSlider::color_changed(color_entry, int)
{
    show_active();
    update();
}
