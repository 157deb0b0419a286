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

namespace {

// One notch (down for a negative delta) over the point of w, at the time given
// (ms; 0 for an event that carries no time).
void wheel_down_at(QWidget* w, QPoint at, ulong time, int delta = -120)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
}

// One notch at a spot of the scroll area's view, given to the value control
// that lies there (or to the view where none does), as the window system
// would give it: a synthetic event is not passed on to the parents.
void wheel_at_spot(QAbstractScrollArea& area, QPoint spot, ulong time, int delta)
{
    QWidget* view = area.viewport();
    QWidget* target = view->childAt(spot);
    while (target && !is_wheel_value_control(target))
        target = target->parentWidget() == view ? nullptr : target->parentWidget();
    if (!target)
        target = view;
    wheel_down_at(target, target->mapFrom(view, spot), time, delta);
    QApplication::processEvents();
}

} // namespace

// A wheel gesture that began by scrolling the panel goes on scrolling it when a
// control the user gave the keyboard slides under the pointer; after a pause
// the wheel over that control is meant for it again.
TEST(WheelRule, AGestureThatScrollsThePanelGoesOnScrollingIt)
{
    qt_app();
    install_wheel_rule();
    // Above the drop-down a row where the pointer rests.
    auto* rows = new QWidget;
    auto* box = new QVBoxLayout(rows);
    box->setContentsMargins(0, 0, 0, 0);
    box->addSpacing(60);
    auto* combo = new QComboBox;
    combo->addItems({"none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"});
    box->addWidget(combo);
    scrolling_panel p(rows);
    QScrollArea& area = p.area;
    combo->clearFocus();
    combo->setFocus(Qt::MouseFocusReason); // clicked, its list closed again
    ASSERT_TRUE(combo->hasFocus());

    // The pointer stays on one spot of the view: the drop-down gets the notch
    // when it lies there, else the view (as a synthetic event is not passed on
    // to the parents, the plain widgets' part is played here).
    QWidget* view = area.viewport();
    const QPoint spot(100, 30);
    ulong time = 1000;
    for (int notch = 0; notch < 10; ++notch, time += 40) {
        QWidget* under = view->childAt(spot);
        QWidget* target = under && (under == combo || combo->isAncestorOf(under)) ? combo : view;
        wheel_down_at(target, target->mapFrom(view, spot), time);
        QApplication::processEvents();
    }
    EXPECT_EQ(combo->currentIndex(), 0) << "the drop-down took notches meant for the panel";
    EXPECT_GT(area.verticalScrollBar()->value(), 60);

    // A pause ends the gesture: the wheel over the drop-down is for it now.
    const int scrolled = area.verticalScrollBar()->value();
    area.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    wheel_down_at(combo, QPoint(combo->width() / 2, combo->height() / 2), time + 2000);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    EXPECT_GT(scrolled, 0);
}

// The pointer rests on a slider the user never clicked, with the drop-down the
// user clicked just below it: the slider passes the notches on to the panel,
// which scrolls the drop-down under the pointer. The whole gesture, ten notches
// down and ten up, scrolls the panel there and back, whatever clock times its
// notches: the window system's (its times are large, counted from when it
// started, and unrelated to the program's own clock), none, or a mix of both.
TEST(WheelRule, AGestureBegunOverAnotherControlScrollsThePanelThereAndBackOnOneClock)
{
    qt_app();
    install_wheel_rule();
    struct clock_case {
        const char* name;
        std::function<ulong(int)> time; // of the notch, from 0 on
    };
    const clock_case cases[] = {
        {"the window system's times", [](int notch) { return 3'000'000'000ul + 150ul * notch; }},
        {"no times", [](int) { return 0ul; }},
        {"the window system's times and none, by turns",
         [](int notch) { return notch % 2 ? 0ul : 86'400'000ul + 40ul * notch; }},
    };
    for (const clock_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* rows = new QWidget;
        auto* box = new QVBoxLayout(rows);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0); // no gap between the two where a notch would reach the panel itself
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setValue(50);
        slider->setFixedHeight(40);
        box->addWidget(slider);
        auto* combo = new QComboBox;
        combo->addItems({"none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"});
        box->addWidget(combo);
        scrolling_panel p(rows);
        combo->clearFocus();
        combo->setFocus(Qt::MouseFocusReason); // clicked, its list closed again
        ASSERT_TRUE(combo->hasFocus());

        const QPoint spot(100, 20); // on the slider
        QScrollBar* bar = p.area.verticalScrollBar();
        bar->setSingleStep(5); // notches of 15 pixels: the drop-down stays under the pointer for some
        int notch = 0;
        bool combo_came = false;
        for (int i = 0; i < 10; ++i, ++notch) {
            combo_came = combo_came || p.area.viewport()->childAt(spot) == combo;
            wheel_at_spot(p.area, spot, c.time(notch), -120);
        }
        EXPECT_TRUE(combo_came) << "the drop-down never slid under the pointer";
        EXPECT_EQ(combo->currentIndex(), 0) << "the drop-down took notches meant for the panel";
        EXPECT_EQ(bar->value(), 10 * 3 * bar->singleStep()) << "every notch scrolls the panel by three lines";
        for (int i = 0; i < 10; ++i, ++notch)
            wheel_at_spot(p.area, spot, c.time(notch), 120);
        EXPECT_EQ(bar->value(), 0) << "the panel did not scroll back";
        EXPECT_EQ(combo->currentIndex(), 0) << "the drop-down took notches meant for the panel";
        EXPECT_EQ(slider->value(), 50) << "the slider took notches meant for the panel";
    }
}
