#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "framework/qt_app.h"
#include "widgets/slider.h"
#include "widgets/wheel_rule.h"

using namespace zk_test;

namespace {

// One notch down over the widget's middle; true when the event was taken.
bool wheel_down(QWidget* w)
{
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(local, w->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

// A kind of value control: how to make it and read its value.
struct control_kind {
    const char* name;
    std::function<QWidget*()> make;
    std::function<double(QWidget*)> value;
    bool wheel_when_focused; // the panel slider has no wheel of its own
};

const control_kind kinds[] = {
    {"drop-down",
     [] {
         auto* c = new QComboBox;
         c->addItems({"none", "one", "two", "three"});
         return c;
     },
     [](QWidget* w) { return double(static_cast<QComboBox*>(w)->currentIndex()); }, true},
    {"number field",
     [] {
         auto* s = new QSpinBox;
         s->setRange(0, 100);
         s->setValue(50);
         return s;
     },
     [](QWidget* w) { return double(static_cast<QSpinBox*>(w)->value()); }, true},
    {"Qt slider",
     [] {
         auto* s = new QSlider(Qt::Horizontal);
         s->setRange(0, 100);
         s->setValue(50);
         return s;
     },
     [](QWidget* w) { return double(static_cast<QSlider*>(w)->value()); }, true},
    {"panel slider",
     [] {
         auto* s = new CSlider;
         s->set_value(50);
         return s;
     },
     [](QWidget* w) { return static_cast<CSlider*>(w)->value(); }, false},
};

// A 200 x 100 scroll area over a panel 1,000 pixels tall with the control on top.
struct scrolling_panel {
    explicit scrolling_panel(QWidget* made) : control(made)
    {
        auto* panel = new QWidget;
        auto* box = new QVBoxLayout(panel);
        box->addWidget(control);
        box->addStretch();
        panel->setMinimumHeight(1000);
        area.setWidget(panel);
        area.setWidgetResizable(true);
        area.resize(200, 100);
        area.show();
        area.activateWindow();
        QApplication::processEvents();
    }
    int scrolled() const { return area.verticalScrollBar()->value(); }

    QScrollArea area;
    QWidget* control;
};

} // namespace

TEST(WheelRule, AControlWithoutTheKeyboardScrollsThePanelAndKeepsItsValue)
{
    qt_app();
    install_wheel_rule();
    install_wheel_rule(); // once only: a second filter would scroll twice
    for (const control_kind& k : kinds) {
        SCOPED_TRACE(k.name);
        scrolling_panel p(k.make());
        QWidget* c = p.control;
        EXPECT_NE(c->focusPolicy(), Qt::WheelFocus) << "a wheel would hand the control the focus";
        const double before = k.value(c);
        const int step = p.area.verticalScrollBar()->singleStep();

        // The control may hold the focus the window hands out when it opens: that
        // is not the user's and does not count.
        EXPECT_TRUE(wheel_down(c));
        EXPECT_EQ(k.value(c), before);
        EXPECT_EQ(p.scrolled(), 3 * step) << "one notch scrolls the panel by three lines";

        // Clicked (given the keyboard), the control takes the wheel; the panel stays.
        c->clearFocus();
        c->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(c->hasFocus());
        wheel_down(c);
        EXPECT_EQ(p.scrolled(), 3 * step);
        if (k.wheel_when_focused) {
            EXPECT_NE(k.value(c), before);
        }
    }
}

TEST(WheelRule, ScrollBarsAndControlsOutsideAScrollAreaAreLeftAlone)
{
    qt_app();
    install_wheel_rule();
    // A scroll bar is how the panel scrolls: it keeps the wheel.
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.show();
    EXPECT_TRUE(wheel_down(&bar));
    EXPECT_GT(bar.value(), 0);
    EXPECT_FALSE(is_wheel_value_control(&bar));

    // Outside a scroll area the unfocused control lets the wheel pass on.
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->addItems({"a", "b", "c"});
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(wheel_down(combo));
    EXPECT_EQ(combo->currentIndex(), 0);
}
