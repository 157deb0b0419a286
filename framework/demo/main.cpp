// Framework demo: a framework control hosted in a Qt window. The left button draws
// with the chosen colour and width, the right button draws thin red lines, moving
// without a button shows the pointer position. With the widget kit, a slider sets
// the width and a colour wheel the colour.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "framework/application.h"
#include "framework/canvas.h"
#include "framework/control.h"
#include "framework/winhost.h"

#ifdef ZK_DEMO_WIDGETS
#include "base/color.h"
#include "widgets/hsv_ctrl.h"
#include "widgets/slider.h"
#endif

namespace {

// Colour and width are fixed when the stroke starts; points are in the control's coordinates.
struct stroke {
    QColor color;
    int width;
    std::vector<QPoint> points;
};

// Each button press starts a stroke, and every later drag or release extends the newest one.
// DoPaint rebuilds the whole picture from m_strokes.
class sketch : public zk::NControl {
public:
    QLabel* status = nullptr;
    QColor color{20, 60, 160};
    int pen_width = 4;

    // color and pen_width are read at press time, so slider or wheel changes affect only the next
    // stroke.
    void OnLeftDown(int x, int y, unsigned) override { begin(x, y, color, pen_width, "left down"); }
    void OnLeftDrag(int x, int y, unsigned) override { extend(x, y, "left drag"); }
    void OnLeftUp(int x, int y, unsigned) override { extend(x, y, "left up"); }
    void OnRightDown(int x, int y, unsigned) override { begin(x, y, QColor(220, 30, 30), 1, "right down"); }
    void OnRightDrag(int x, int y, unsigned) override { extend(x, y, "right drag"); }
    void OnRightUp(int x, int y, unsigned) override { extend(x, y, "right up"); }
    void OnHover(int x, int y, unsigned) override { report("hover", x, y); }
    void OnResize(int w, int h) override { report("resize", w, h); }

    // The background is white with a grid line every 40 pixels, then every stroke is redrawn from
    // its first segment.
    void DoPaint(zk::NCanvas& c) override
    {
        c.FillRect(0, 0, Width(), Height(), 0xFFFFFF);
        for (int gx = 0; gx < Width(); gx += 40)
            c.FillRect(gx, 0, 1, Height(), 0xF0E8E0);
        for (int gy = 0; gy < Height(); gy += 40)
            c.FillRect(0, gy, Width(), 1, 0xF0E8E0);
        c.TextOut(6, 4, "framework control");
        for (const stroke& s : m_strokes)
            draw(c, s, 1);
    }

private:
    void begin(int x, int y, QColor col, int w, const char* what)
    {
        // A new stroke holds one point; extend then adds no point and draws it as a dot.
        m_strokes.push_back(stroke{col, w, {QPoint(x, y)}});
        extend(x, y, what);
    }
    void extend(int x, int y, const char* what)
    {
        report(what, x, y);
        // A drag or release that comes before any stroke exists only updates the status text.
        if (m_strokes.empty())
            return;
        stroke& s = m_strokes.back();
        // A repeated position is skipped, so a click without movement stays a single-point dot.
        if (s.points.back() != QPoint(x, y))
            s.points.emplace_back(x, y);
        // Drawn at once into the back buffer, outside a paint event.
        zk::NCanvas c(Canvas());
        // Only the newest segment is drawn. For example, with 5 points from is 4, which draws the
        // line from point 3 to point 4.
        draw(c, s, int(s.points.size()) - 1);
    }
    static void draw(zk::NCanvas& c, const stroke& s, int from)
    {
        QPainter* p = c.painter();
        // Without a painter nothing is drawn; the next DoPaint redraws the stroke.
        if (!p)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(s.color, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (s.points.size() == 1)
            p->drawPoint(s.points[0]);
        // Segment i joins points i - 1 and i, so from is raised to at least 1. With a single point
        // the loop draws nothing and only the dot above shows.
        for (size_t i = size_t(std::max(from, 1)); i < s.points.size(); ++i)
            p->drawLine(s.points[i - 1], s.points[i]);
        p->restore();
    }
    void report(const char* what, int x, int y)
    {
        // status is optional; the counts are reported only when a label is set.
        if (status)
            status->setText(QString("%1 %2, %3   strokes: %4").arg(what).arg(x).arg(y).arg(m_strokes.size()));
    }

    std::vector<stroke> m_strokes;
};

#ifdef ZK_DEMO_WIDGETS
// Its value goes straight into sketch::pen_width, within 1 to 30, and starts from the sketch's
// current width.
class width_slider : public CSlider {
public:
    explicit width_slider(sketch* s) : m_sketch(s)
    {
        set_label("width");
        set_range(1, 30);
        set_display_max(30);
        set_value(s->pen_width);
    }
    void on_value_changed() override { m_sketch->pen_width = int(value()); }

private:
    sketch* m_sketch;
};

class color_wheel : public c_hsv_ctrl {
public:
    // Inside this constructor, the set_hsv call runs the override below, so the sketch's starting
    // colour becomes the wheel's and replaces its default.
    explicit color_wheel(sketch* s) : m_sketch(s) { set_hsv(hsv(220, 200, 160)); }
    void set_hsv(hsv c) override
    {
        c_hsv_ctrl::set_hsv(c);
        const rgb24 rgb = zk::hsv_to_rgb(c.h, c.s, c.v);
        m_sketch->color = QColor(rgb.r, rgb.g, rgb.b);
    }

private:
    sketch* m_sketch;
};
#endif

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The framework is set up before any control is built, and the inner block destroys the window
    // and the control before done_framework runs.
    zk::init_framework();
    int rc = 0;
    {
        sketch canvas;
        QWidget window;
        window.setWindowTitle("Framework demo");
        auto* host = new QWinHost(&canvas);
        host->setMinimumSize(360, 280);
        auto* status = new QLabel("move the mouse over the canvas");
        canvas.status = status;
        auto* left = new QVBoxLayout;
        left->addWidget(host, 1);
        left->addWidget(status);
        // Giving the row layout to window makes the host, label and side widgets children of
        // window once they are laid out.
        auto* row = new QHBoxLayout(&window);
        row->addLayout(left, 1);
#ifdef ZK_DEMO_WIDGETS
        auto* side = new QVBoxLayout;
        auto* wheel = new color_wheel(&canvas);
        wheel->setFixedSize(150, 150);
        side->addWidget(wheel);
        side->addWidget(new width_slider(&canvas));
        side->addStretch(1);
        row->addLayout(side);
#endif
        window.resize(600, 340);
        window.show();
        rc = app.exec();
        delete host; // the host goes before the control it carries
    }
    zk::done_framework();
    return rc;
}
