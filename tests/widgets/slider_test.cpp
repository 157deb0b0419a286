/*
 * Drives the panel slider with synthetic mouse and key events and checks its value, its change
 * notifications, its text and its painting. Each test gets a fresh 200-pixel-wide slider from the
 * fixture, so over the default range of 0 to 100 one unit is two pixels. A press jumps the value
 * to the pointer, a drag follows it, and digits typed while the button is held set the value
 * directly.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include "fake_dialogs.h"
#include "framework/qt_app.h"
#include "widgets/slider.h"

using namespace zk_test;

namespace {

// Counts calls to the notification hook, so a test can tell the user's changes from changes made
// in code.
struct Counting : CSlider {
    int changes = 0;
    void on_value_changed() override { ++changes; }
};

class Slider : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before any widget is made.
        qt_app();
        slider = std::make_unique<Counting>();
        slider->resize(200, 20);
    }
    std::unique_ptr<Counting> slider;
};

} // namespace

TEST_F(Slider, PressJumpsToThePointer)
{
    Counting& s = *slider;
    // 100 of 200 pixels is half the default range, so the value is 50.
    press(&s, {100, 5});
    EXPECT_DOUBLE_EQ(s.value(), 50);
    EXPECT_EQ(s.changes, 1);
    release(&s, {100, 5});
    EXPECT_DOUBLE_EQ(s.value(), 50);
}

TEST_F(Slider, ShiftDragsEightTimesFiner)
{
    Counting& s = *slider;
    press(&s, {100, 5}, Qt::LeftButton, Qt::ShiftModifier);
    // 80 pixels with Shift count as 80 / 8 = 10, which is 5 units above the 50 where the press
    // landed.
    move(&s, {180, 5}, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(s.value(), 55); // as far as 10 pixels without Shift
    release(&s, {180, 5}, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(s.value(), 55);

    // Shift pressed in the middle of a drag anchors where the pointer is: no jump.
    press(&s, {20, 5});
    move(&s, {40, 5}, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(s.value(), 20);
    move(&s, {40, 5}, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(s.value(), 20);
    // 16 pixels with Shift are 2 pixels, one unit, counted from the anchor at 40.
    move(&s, {56, 5}, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(s.value(), 21);
    // Without Shift the value follows the pointer again: 60 pixels is 30.
    move(&s, {60, 5}, Qt::LeftButton); // Shift let go: the pointer again
    EXPECT_DOUBLE_EQ(s.value(), 30);
}

TEST_F(Slider, DigitsTypedDuringAPress)
{
    Counting& s = *slider;
    s.set_range(0, 255);
    press(&s, {10, 5});
    const int before = s.changes;
    // The expected values read typed digits as a percentage of the range: 5% of 255 is 12.75 and
    // 50% is 127.5, and each keystroke notifies once.
    key(&s, QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    EXPECT_DOUBLE_EQ(s.value(), 12.75);
    key(&s, QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, "0");
    EXPECT_DOUBLE_EQ(s.value(), 127.5);
    EXPECT_EQ(s.changes, before + 2);
    move(&s, {150, 5}, Qt::LeftButton); // a drag does not undo the typed number
    release(&s, {150, 5});
    EXPECT_DOUBLE_EQ(s.value(), 127.5);

    press(&s, {10, 5});
    key(&s, QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    // A leading letter makes the typed text unreadable, and the value is then 0.
    EXPECT_DOUBLE_EQ(s.value(), 0);
    key(&s, QEvent::KeyPress, Qt::Key_9, Qt::NoModifier, "9999");
    EXPECT_DOUBLE_EQ(s.value(), 0) << "x9999 is not a number";
    release(&s, {10, 5});
}

TEST_F(Slider, DisabledDuringAPressEndsTheDragAndForgetsTheDigits)
{
    Counting& s = *slider;
    press(&s, {10, 5});
    key(&s, QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    ASSERT_TRUE(s.dragging());
    s.setEnabled(false);
    EXPECT_FALSE(s.dragging());
    EXPECT_TRUE(s.typed_text().isEmpty());
    // Disabling the slider has to give the keyboard back as well as ending the drag.
    EXPECT_NE(QWidget::keyboardGrabber(), &s);
    // Enabled again, the next press starts afresh.
    s.setEnabled(true);
    const int before = s.changes;
    press(&s, {100, 5});
    release(&s, {100, 5});
    EXPECT_DOUBLE_EQ(s.value(), 50);
    // Both the press and the release notify, so the count goes up by two.
    EXPECT_EQ(s.changes, before + 2);
}

TEST_F(Slider, ValueText)
{
    struct Case {
        double shown;
        int flag;
        const char* text;
    };
    // With flag 1 one decimal is kept and the rest cut off, and a trailing zero decimal is
    // dropped; with flag 0 no decimals are shown.
    for (Case c : {Case{12.34, 1, "12.3"}, Case{12, 1, "12"}, Case{99.99, 1, "99.9"}, Case{0.05, 1, "0"},
                   Case{50, 1, "50"}, Case{12.34, 0, "12"}, Case{-1.5, 1, "-1.5"}})
        EXPECT_EQ(CSlider::value_text(c.shown, c.flag), c.text) << c.shown;
}

TEST_F(Slider, RangeAndSetValueDoNotNotify)
{
    Counting& s = *slider;
    s.set_value(70);
    // A narrower range pulls the value in to its new maximum, but set_value afterwards does not
    // clamp.
    s.set_range(0, 50);
    EXPECT_DOUBLE_EQ(s.value(), 50);
    s.set_value(500); // shown as given
    EXPECT_DOUBLE_EQ(s.value(), 500);
    EXPECT_EQ(s.changes, 0);
}

TEST_F(Slider, PaintsTheBarOrNothing)
{
    Counting& s = *slider;
    s.set_range(0, 100);
    s.set_value(50);
    QImage img(200, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    s.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // At value 50 of 0 to 100 the bar fills the left half, so x = 50 is bar and x = 150 is empty
    // track.
    EXPECT_EQ(img.pixelColor(50, 18), QColor(180, 180, 255));
    EXPECT_EQ(img.pixelColor(150, 18), QColor(230, 230, 230));

    // An empty range draws no bar at all, and the black fill shows through.
    s.set_range(10, 10);
    img.fill(Qt::black);
    s.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(img.pixelColor(50, 18), QColor(Qt::black));
}

// A value shown from elsewhere may lie anywhere: the bar stays inside the control
// and the number is written out, whatever the value.
TEST_F(Slider, PaintsAnyValue)
{
    Counting& s = *slider;
    s.set_range(0.5, 400);
    s.set_display_max(400);
    struct Case {
        double value;
        QColor at_150;
        const char* text;
    };
    const QColor bar(180, 180, 255), empty(230, 230, 230);
    const double inf = std::numeric_limits<double>::infinity();
    for (Case c : {Case{-2147483648.0, empty, "-2147483648"}, Case{2147483647.0, bar, "2147483647"},
                   Case{-1e300, empty, nullptr}, Case{1e300, bar, nullptr}, Case{-inf, empty, "-inf"},
                   Case{inf, bar, "inf"}, Case{std::nan(""), empty, "nan"}}) {
        s.set_value(c.value);
        QImage img(200, 20, QImage::Format_RGB32);
        img.fill(Qt::black);
        s.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(img.pixelColor(150, 18), c.at_150) << c.value;
        EXPECT_EQ(img.pixelColor(199, 18), c.at_150) << c.value;
        if (c.text) {
            EXPECT_EQ(CSlider::value_text(c.value, 1), c.text) << c.value;
        }
    }
    // A minus sign and 301 digits, written out in full.
    EXPECT_EQ(CSlider::value_text(-1e300, 1).size(), 302);
    EXPECT_EQ(CSlider::value_text(123456789012345678.0, 0), "123456789012345680");
}

TEST_F(Slider, KeyboardGoesBackWhenAHookThrows)
{
    struct Throwing : CSlider {
        bool armed = false;
        void on_value_changed() override
        {
            if (armed)
                throw "error";
        }
    } s;
    // Stands in for the message box, so the thrown hook shows one box without blocking the test.
    zk_test::fake_dialogs dialogs;
    s.resize(200, 20);
    s.show();
    press(&s, {10, 5});
    EXPECT_EQ(QWidget::keyboardGrabber(), &s);
    s.armed = true;
    release(&s, {50, 5});
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    // The release hook throws, yet the keyboard grab taken on the press is still released.
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}
