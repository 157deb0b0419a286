/*
 * Tests of the control framework: a Recorder control is hosted in a QWinHost, Qt mouse, key,
 * focus, tablet and application events are sent to its window, and each test compares the list of
 * operations the control logged with the one it expects. The Framework fixture starts the Qt
 * application and the framework before each test, clears the shared key state, and holds a
 * fake_dialogs so that any box the framework shows is recorded instead of waiting for a user.
 * Hosted builds a shown host around a fresh Recorder and then empties its log, so a test sees only
 * the operations its own events cause. Some tests change process-wide state (pen proximity, the
 * application object, the framework itself) and put it back before they end.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTabletEvent>
#include <algorithm>
#include <stdexcept>

#include "base/tablet_base.h"
#include "base/types.h"
#include "framework/application.h"
#include "framework/canvas.h"
#include "framework/forms.h"
#include "framework/control.h"
#include "fake_dialogs.h"
#include "framework/qt_app.h"
#include "framework/winhost.h"

using namespace zk_test;

namespace {

// Logs every operation as a short string, such as "ldown 1,2" or "kdown 32", so a test can check a
// whole sequence and its order with one comparison; throw_on_down makes the left press throw,
// which the error test uses.
struct Recorder : zk::NControl {
    std::vector<std::string> calls;
    bool throw_on_down = false;
    void log(const std::string& s) { calls.push_back(s); }
    // Formats one log entry: at("rdrag", 11, 11) gives "rdrag 11,11". Resize uses it with width
    // and height in place of x and y.
    static std::string at(const char* w, int x, int y)
    {
        return std::string(w) + " " + std::to_string(x) + "," + std::to_string(y);
    }
    void OnLeftDown(int x, int y, unsigned) override
    {
        log(at("ldown", x, y));
        // Throws a bare string, not a std::exception; the test that sets this expects exactly one
        // "error/error" box and the events after it still to arrive.
        if (throw_on_down)
            throw "boom";
    }
    void OnLeftDrag(int x, int y, unsigned) override { log(at("ldrag", x, y)); }
    void OnLeftUp(int x, int y, unsigned) override { log(at("lup", x, y)); }
    // Logs before calling the base, so the log shows the double click first and then anything the
    // base handler passes on to the other operations.
    void OnDoubleClick(int x, int y, unsigned keys) override
    {
        log(at("dbl", x, y));
        zk::NControl::OnDoubleClick(x, y, keys);
    }
    void OnRightDown(int x, int y, unsigned) override { log(at("rdown", x, y)); }
    void OnRightDrag(int x, int y, unsigned) override { log(at("rdrag", x, y)); }
    void OnRightUp(int x, int y, unsigned) override { log(at("rup", x, y)); }
    void OnHover(int x, int y, unsigned) override { log(at("hover", x, y)); }
    void OnResize(int w, int h) override { log(at("resize", w, h)); }
    void OnTabletPacket() override { log("packet"); }
    void OnProximity(int entering) override { log(entering ? "enter" : "leave"); }
    void OnKeyDown(int vk) override { log("kdown " + std::to_string(vk)); }
    void OnKeyUp(int vk) override { log("kup " + std::to_string(vk)); }
    // Paints the whole control in (10, 20, 30); a grabbed pixel of that colour proves the paint
    // reached the screen through the back buffer.
    void DoPaint(zk::NCanvas& c) override
    {
        log("paint");
        c.FillRect(0, 0, Width(), Height(), rgb24(10, 20, 30).packed());
    }
};

// SetUp runs qt_app() first so a Qt application exists before init_framework, then clears
// key_state::current(), which is shared by all tests, so a key left down by an earlier test cannot
// leak in. TearDown lets the event loop handle what the test left posted before the next test
// starts.
class Framework : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_app();
        zk::init_framework();
        zk::key_state::current().clear();
    }
    void TearDown() override { QApplication::processEvents(); }
    // The boxes shown, as "text/caption".
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& b : dialogs.boxes)
            out.push_back((b.text + "/" + b.title).toStdString());
        return out;
    }
    // Lives as long as the test, so every box and file question of the framework comes to it
    // during the test.
    zk_test::fake_dialogs dialogs;
};

// A control shown in a host of the given size.
struct Hosted {
    Recorder ctl;
    QWinHost host{&ctl};
    explicit Hosted(int w = 200, int h = 100)
    {
        host.resize(w, h);
        host.show();
        // Showing and sizing the host already makes the control resize and paint; clearing here
        // keeps those calls out of each test's expected sequence.
        ctl.calls.clear();
    }
    // The window Qt events are sent to; it comes from the control's handle.
    zk::control_window* win() { return ctl.GetHandle(); }
};

} // namespace

// A left press, moves with the left button held, and the release become down, drag and up; a move
// with no button becomes hover; the right button follows the same pattern with its own operations.
TEST_F(Framework, MouseSequencesBecomeOperations)
{
    Hosted h;
    auto* w = h.win();
    press(w, {1, 2});
    move(w, {3, 4}, Qt::LeftButton);
    move(w, {5, 6}, Qt::LeftButton);
    release(w, {7, 8});
    move(w, {9, 9});
    press(w, {10, 10}, Qt::RightButton);
    move(w, {11, 11}, Qt::RightButton);
    release(w, {12, 12}, Qt::RightButton);
    std::vector<std::string> want = {"ldown 1,2", "ldrag 3,4",   "ldrag 5,6",   "lup 7,8",
                                     "hover 9,9", "rdown 10,10", "rdrag 11,11", "rup 12,12"};
    EXPECT_EQ(h.ctl.calls, want);
}

// The log holds "rdown 1,1", "ldown 2,2", then the move with both buttons held, so index 2 shows a
// left drag wins; after the left release the right button is still down and drags again.
TEST_F(Framework, BothButtonsLeftWins)
{
    Hosted h;
    auto* w = h.win();
    press(w, {1, 1}, Qt::RightButton);
    press(w, {2, 2}, Qt::LeftButton);
    move(w, {3, 3}, Qt::LeftButton | Qt::RightButton);
    release(w, {4, 4}, Qt::LeftButton);
    move(w, {5, 5}, Qt::RightButton);
    EXPECT_EQ(h.ctl.calls[2], "ldrag 3,3");
    EXPECT_EQ(h.ctl.calls.back(), "rdrag 5,5");
    EXPECT_TRUE(h.ctl.RightDown());
    EXPECT_FALSE(h.ctl.LeftDown());
}

// A left double-click event is logged as "dbl" followed by a left down; a right double click has
// no operation of its own and must become a plain right press so the second click is not lost.
TEST_F(Framework, DoubleClickOrder)
{
    Hosted h;
    auto* w = h.win();
    press(w, {1, 1});
    release(w, {1, 1});
    double_click(w, {1, 1});
    release(w, {1, 1});
    std::vector<std::string> want = {"ldown 1,1", "lup 1,1", "dbl 1,1", "ldown 1,1", "lup 1,1"};
    EXPECT_EQ(h.ctl.calls, want);

    // A quick second right click is a right press, not lost.
    h.ctl.calls.clear();
    press(w, {2, 2}, Qt::RightButton);
    release(w, {2, 2}, Qt::RightButton);
    double_click(w, {2, 2}, Qt::RightButton);
    release(w, {2, 2}, Qt::RightButton);
    want = {"rdown 2,2", "rup 2,2", "rdown 2,2", "rup 2,2"};
    EXPECT_EQ(h.ctl.calls, want);
}

// The press throws, one box appears; the drag and release that follow still reach the control and
// add no second box.
TEST_F(Framework, ExceptionShowsOneErrorBoxAndEventsGoOn)
{
    Hosted h;
    auto* w = h.win();
    h.ctl.throw_on_down = true;
    press(w, {1, 1});
    EXPECT_EQ(boxes(), std::vector<std::string>{"error/error"});
    h.ctl.throw_on_down = false;
    move(w, {2, 2}, Qt::LeftButton);
    release(w, {3, 3});
    EXPECT_EQ(h.ctl.calls.back(), "lup 3,3");
    EXPECT_EQ(boxes().size(), 1u);
}

// Enter, enter, leave leaves the counter at 1. Deactivating the application resets the counter to
// 0 but leaves g_pen_in_proximity alone; a leave after that takes the counter to -1, so it is not
// held at zero. The flag is cleared at the end for the tests that follow.
TEST_F(Framework, ProximityCounting)
{
    Hosted h;
    zk::g_pen_in_proximity = false;
    auto send = [](QEvent::Type t) {
        QTabletEvent e(t, QPointingDevice::primaryPointingDevice(), QPointF(), QPointF(), 0, 0, 0, 0, 0, 0,
                       Qt::NoModifier, Qt::NoButton, Qt::NoButton);
        QApplication::sendEvent(QApplication::instance(), &e);
    };
    send(QEvent::TabletEnterProximity);
    send(QEvent::TabletEnterProximity);
    send(QEvent::TabletLeaveProximity);
    EXPECT_EQ(h.ctl.ProximityCounter(), 1);
    EXPECT_TRUE(h.ctl.PenInProximity());
    EXPECT_TRUE(zk::g_pen_in_proximity);

    QEvent deact(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(QApplication::instance(), &deact);
    EXPECT_EQ(h.ctl.ProximityCounter(), 0);
    EXPECT_TRUE(zk::g_pen_in_proximity); // until the next proximity event
    EXPECT_FALSE(zk::g_app->active());
    QEvent act(QEvent::ApplicationActivate);
    QApplication::sendEvent(QApplication::instance(), &act);
    EXPECT_TRUE(zk::g_app->active());
    send(QEvent::TabletLeaveProximity);
    EXPECT_EQ(h.ctl.ProximityCounter(), -1);
    EXPECT_TRUE(zk::g_pen_in_proximity);
    zk::g_pen_in_proximity = false;
}

// An auto-repeat release leaves the key down. Shift is taken from the Shift key itself, since its
// press carries the modifiers from before; a later release without ShiftModifier clears it again.
TEST_F(Framework, KeyStateFromKeyEvents)
{
    Hosted h;
    auto* w = h.win();
    zk::key_state& ks = zk::key_state::current();
    key(w, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_TRUE(ks.space_key);
    key(w, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QString(), /*autorep=*/true);
    EXPECT_TRUE(ks.space_key) << "an auto-repeat release is no release";
    key(w, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
    // As the platform sends it: the press carries the modifiers from before it.
    key(w, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    EXPECT_TRUE(ks.shift);
    key(w, QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_TRUE(ks.shift);
    key(w, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(ks.space_key);
    EXPECT_FALSE(ks.shift);
    key(w, QEvent::KeyPress, Qt::Key_Muhenkan);
    key(w, QEvent::KeyPress, Qt::Key_Henkan);
    EXPECT_TRUE(ks.no_convert_key && ks.convert_key);
    // The Henkan press, the last key sent, reaches the control under the code the framework gives
    // it.
    EXPECT_EQ(h.ctl.calls.back(), "kdown 28");

    // Focus moving elsewhere in the application keeps them: their release still
    // reaches the application-wide filter.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(w, &out);
    EXPECT_TRUE(ks.no_convert_key && ks.convert_key);

    // Deactivating the application clears them: their release may never come.
    key(w, QEvent::KeyPress, Qt::Key_Space);
    key(w, QEvent::KeyPress, Qt::Key_Henkan);
    QEvent deact(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(QApplication::instance(), &deact);
    EXPECT_FALSE(ks.space_key || ks.convert_key);
    QEvent act(QEvent::ApplicationActivate);
    QApplication::sendEvent(QApplication::instance(), &act);

    // Keys typed into any other widget of the application count as well.
    QWidget plain;
    key(&plain, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_TRUE(ks.space_key);
    key(&plain, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_FALSE(ks.space_key);
}

// A grab right after showing must show the paint colour, so paint output lands in the back buffer
// and is copied from there.
TEST_F(Framework, PaintGoesThroughTheBackBuffer)
{
    Hosted h(40, 30);
    auto* w = h.win();
    QApplication::processEvents();
    QImage shot = w->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(10, 20, 30));
    EXPECT_NE(std::find(h.ctl.calls.begin(), h.ctl.calls.end(), "paint"), h.ctl.calls.end());

    // Drawing outside a paint event lands in the back buffer and is shown.
    h.ctl.calls.clear();
    zk::NCanvas c(h.ctl.Canvas());
    c.FillRect(0, 0, 4, 4, rgb24(200, 0, 0).packed());
    // ReleaseDC ends the drawing; the pixels are in the back buffer and on screen without another
    // DoPaint call.
    h.ctl.Canvas()->ReleaseDC();
    EXPECT_EQ(w->back_buffer().pixelColor(1, 1), QColor(200, 0, 0));
    shot = w->grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(200, 0, 0));
    EXPECT_EQ(std::find(h.ctl.calls.begin(), h.ctl.calls.end(), "paint"), h.ctl.calls.end())
        << "showing drawn pixels is no repaint";

    // Drawing from outside any event of the window (a timer) is shown once the event
    // loop runs again.
    c.FillRect(10, 10, 4, 4, rgb24(0, 200, 0).packed());
    // Drawing outside any event keeps the DC open until the event loop runs, which releases it and
    // shows the pixels.
    EXPECT_TRUE(h.ctl.Canvas()->HasDC());
    QApplication::processEvents();
    EXPECT_FALSE(h.ctl.Canvas()->HasDC());
    EXPECT_EQ(w->grab().toImage().pixelColor(11, 11), QColor(0, 200, 0));
}

// Checks the framework's default pens and font, a font built by create_font_w, and the start state
// of a canvas with and without a window.
TEST_F(Framework, CanvasStartsInitialised)
{
    ASSERT_NE(zk::g_app, nullptr);
    struct {
        const QPen& pen;
        QColor color;
    } pens[] = {
        {zk::g_app->black_pen(), QColor(0, 0, 0)},
        {zk::g_app->red_pen(), QColor(255, 0, 0)},
        {zk::g_app->dark_gray_pen(), QColor(0x14, 0x14, 0x14)},
        {zk::g_app->light_gray_pen(), QColor(0xF0, 0xF0, 0xF0)},
    };
    for (const auto& p : pens) {
        EXPECT_EQ(p.pen.color(), p.color);
        EXPECT_EQ(p.pen.width(), 1);
        EXPECT_EQ(p.pen.style(), Qt::SolidLine);
    }
    EXPECT_EQ(zk::default_font().pixelSize(), 12);
    EXPECT_TRUE(zk::default_font().fixedPitch());
    const QFont wide = zk::create_font_w(7, 14, L"Monospace", true, true);
    EXPECT_EQ(wide.family(), "Monospace");
    EXPECT_EQ(wide.pixelSize(), 14);
    EXPECT_TRUE(wide.bold() && wide.italic() && wide.fixedPitch());

    // A canvas with no window has no DC and gets none when asked; its colours start as black pen
    // and white brush.
    zk::TCanvas fresh(nullptr);
    EXPECT_FALSE(fresh.HasDC());
    EXPECT_EQ(fresh.PenColor(), 0);
    EXPECT_EQ(fresh.BrushColor(), 0xFFFFFF);
    EXPECT_EQ(fresh.GetDC(), nullptr); // no window to draw on

    Hosted h(40, 30);
    QApplication::processEvents();
    zk::TCanvas* c = h.ctl.Canvas();

    // A fresh canvas draws its first line from (0, 0) with the black pen, and leaves
    // out the end point.
    const QImage& buf = h.win()->back_buffer();
    const QColor background = buf.pixelColor(20, 20);
    // From the start point (0, 0) to (6, 0): pixels 0 to 5 turn black and pixel 6 keeps the
    // background, so the end point is left out.
    c->LineTo(6, 0);
    EXPECT_EQ(c->DC()->font(), zk::default_font());
    c->ReleaseDC();
    EXPECT_EQ(buf.pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(buf.pixelColor(5, 0), QColor(0, 0, 0));
    EXPECT_EQ(buf.pixelColor(6, 0), background);

    // A polygon is drawn with exactly its own points: a triangle closes on itself and
    // draws nothing towards the origin.
    c->MoveTo(0, 0);
    // After MoveTo(0, 0), (8, 8) lies on the line from the origin to the first corner; it stays
    // background, so the current point is not joined to the polygon.
    c->Polygon({QPoint(10, 10), QPoint(30, 10), QPoint(30, 25)});
    c->ReleaseDC();
    EXPECT_EQ(buf.pixelColor(20, 10), QColor(0, 0, 0));
    EXPECT_EQ(buf.pixelColor(30, 20), QColor(0, 0, 0));
    EXPECT_EQ(buf.pixelColor(5, 5), background);
    EXPECT_EQ(buf.pixelColor(8, 8), background);
}

// Resizing the host moves the hosted window to cover it exactly, and the control hears the new
// size.
TEST_F(Framework, HostKeepsTheWindowCovering)
{
    Hosted h;
    h.host.resize(300, 200);
    EXPECT_EQ(h.win()->geometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(h.ctl.Width(), 300);
    EXPECT_EQ(h.ctl.Height(), 200);
    EXPECT_EQ(h.ctl.calls.back(), "resize 300,200");
}

// With the default focus policy a press leaves the focus on the sibling; after
// setFocusPolicy(Qt::ClickFocus) the same press takes the focus and still reaches the control.
TEST_F(Framework, ClickFocusFollowsTheHostsPolicy)
{
    Hosted h;
    h.host.activateWindow();
    QApplication::processEvents();
    QWidget other(&h.host);
    other.setFocusPolicy(Qt::StrongFocus);
    other.setFocus();
    press(h.win(), {1, 1});
    EXPECT_FALSE(h.win()->hasFocus()) << "the default policy takes no focus on click";
    release(h.win(), {1, 1});
    h.host.setFocusPolicy(Qt::ClickFocus);
    press(h.win(), {1, 1});
    EXPECT_TRUE(h.win()->hasFocus());
    EXPECT_EQ(h.ctl.calls.back(), "ldown 1,1") << "the press still reaches the control";
    release(h.win(), {1, 1});
}

// The keypad's digits and operators have codes of their own; its other keys,
// and the same keys without the keypad modifier, are the main keys.
TEST_F(Framework, KeypadKeysHaveTheirOwnCodes)
{
    // One case of vk_from_qt_key: the Qt key, its modifiers and the code expected; 0 means the key
    // has no code.
    struct row {
        int key;
        Qt::KeyboardModifiers mods;
        int vk;
    };
    const Qt::KeyboardModifiers kp = Qt::KeypadModifier;
    const row rows[] = {
        {Qt::Key_0, kp, 0x60},
        {Qt::Key_1, kp, 0x61},
        {Qt::Key_5, kp, 0x65},
        {Qt::Key_9, kp, 0x69},
        {Qt::Key_Asterisk, kp, 0x6A},
        {Qt::Key_Plus, kp, 0x6B},
        {Qt::Key_Comma, kp, 0x6C},
        {Qt::Key_Minus, kp, 0x6D},
        {Qt::Key_Period, kp, 0x6E},
        {Qt::Key_Slash, kp, 0x6F},
        {Qt::Key_1, kp | Qt::ShiftModifier | Qt::ControlModifier, 0x61},
        // NumLock off: the keypad's arrows and Home, End... are those keys.
        {Qt::Key_End, kp, 0x23},
        {Qt::Key_Left, kp, zk::vk_left},
        {Qt::Key_Insert, kp, 0x2D},
        {Qt::Key_Delete, kp, zk::vk_delete},
        {Qt::Key_Enter, kp, zk::vk_return},
        // The main keys.
        {Qt::Key_1, Qt::NoModifier, '1'},
        {Qt::Key_0, Qt::ShiftModifier, '0'},
        {Qt::Key_Plus, Qt::NoModifier, 0},
        {Qt::Key_A, kp, 'A'},
    };
    // is_keypad_vk must hold exactly for the codes 0x60 to 0x6F in this table, so the NumLock-off
    // keypad keys and the main keys are not keypad codes.
    for (const row& r : rows) {
        EXPECT_EQ(zk::vk_from_qt_key(r.key, r.mods), r.vk) << std::hex << r.key << " " << int(r.mods);
        EXPECT_EQ(zk::is_keypad_vk(r.vk), r.vk >= 0x60 && r.vk <= 0x6F);
    }

    // A control hears them with those codes.
    Hosted h;
    // The keypad 1 arrives as 97 (0x61) and the main 1 as 49 ('1'), matching the table.
    key(h.win(), QEvent::KeyPress, Qt::Key_1, kp, "1");
    key(h.win(), QEvent::KeyRelease, Qt::Key_1, kp, "1");
    key(h.win(), QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, "1");
    EXPECT_EQ(h.ctl.calls, (std::vector<std::string>{"kdown 97", "kup 97", "kdown 49"}));
}

// A control that takes the keyboard (the canvas) in a window beside a drop-down
// and a line edit: the pointer coming over it takes the focus from the drop-down
// but not from the line edit; any press takes it; its keys also reach the window.
TEST_F(Framework, ControlThatTakesTheKeyboard)
{
    struct KeyWindow : QWidget {
        std::vector<int> keys;
        void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
    } top;
    Recorder ctl;
    ctl.SetTakesKeyboard(true);
    auto* host = new QWinHost(&ctl, &top);
    auto* box = new QComboBox(&top);
    box->addItems({"normal", "multiply"});
    auto* line = new QLineEdit(&top);
    host->setGeometry(0, 0, 100, 100);
    box->setGeometry(110, 0, 80, 24);
    line->setGeometry(110, 40, 80, 24);
    top.resize(200, 100);
    top.show();
    QApplication::setActiveWindow(&top);
    QApplication::processEvents();
    zk::control_window* w = ctl.GetHandle();
    ASSERT_TRUE(top.isActiveWindow());

    // Each step sets the focus, does one pointer action on the control, and checks whether the
    // control ends up with the focus.
    struct step {
        QWidget* focus;       // where the focus is before
        QEvent::Type pointer; // what the pointer does on the control
        Qt::MouseButton button;
        bool takes; // the control has the focus afterwards
    };
    // Enter and move take the focus from the drop-down but not from the line edit; a press with
    // either button takes it from both.
    const step steps[] = {
        {box, QEvent::Enter, Qt::NoButton, true},
        {box, QEvent::MouseMove, Qt::NoButton, true},
        {line, QEvent::Enter, Qt::NoButton, false},
        {line, QEvent::MouseMove, Qt::NoButton, false},
        {line, QEvent::MouseButtonPress, Qt::LeftButton, true},
        {line, QEvent::MouseButtonPress, Qt::RightButton, true},
        {box, QEvent::MouseButtonPress, Qt::LeftButton, true},
    };
    for (const step& s : steps) {
        s.focus->setFocus();
        ASSERT_TRUE(s.focus->hasFocus());
        if (s.pointer == QEvent::Enter) {
            QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))));
            QApplication::sendEvent(w, &e);
        } else if (s.pointer == QEvent::MouseMove) {
            move(w, {6, 6});
        } else {
            press(w, {7, 7}, s.button);
            release(w, {7, 7}, s.button);
        }
        EXPECT_EQ(w->hasFocus(), s.takes) << int(s.pointer) << " from " << (s.focus == box ? "box" : "line");
    }
    EXPECT_NE(std::find(ctl.calls.begin(), ctl.calls.end(), "rdown 7,7"), ctl.calls.end());

    // A key on the control: its own operation, then the window's handler; Space
    // never reaches the drop-down, whose item stays.
    w->setFocus();
    ctl.calls.clear();
    // Space is logged by the control and then reaches top's keyPressEvent; the drop-down's index
    // stays 0, so the key did not open or change it.
    key(w, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    key(w, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(ctl.calls, (std::vector<std::string>{"kdown 32", "kup 32"}));
    EXPECT_EQ(top.keys, std::vector<int>{Qt::Key_Space});
    EXPECT_EQ(box->currentIndex(), 0);

    // Without the setting the pointer takes nothing.
    ctl.SetTakesKeyboard(false);
    box->setFocus();
    move(w, {8, 8});
    EXPECT_TRUE(box->hasFocus());
    delete host;
}

// A WindowBlocked event on the host disables the hosted window, so a press logs nothing;
// WindowUnblocked enables it again.
TEST_F(Framework, ModalDialogBlocksTheHostedWindow)
{
    Hosted h;
    QEvent blocked(QEvent::WindowBlocked);
    QApplication::sendEvent(&h.host, &blocked);
    EXPECT_FALSE(h.win()->isEnabled());
    press(h.win(), {1, 1});
    EXPECT_TRUE(h.ctl.calls.empty());
    QEvent unblocked(QEvent::WindowUnblocked);
    QApplication::sendEvent(&h.host, &unblocked);
    EXPECT_TRUE(h.win()->isEnabled());
}

// A host with no control must take show, resize and focus without making a window.
TEST_F(Framework, HostWithoutControlSurvives)
{
    QWinHost host(nullptr);
    host.show();
    host.resize(120, 80);
    host.setFocus();
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&host, &in);
    QApplication::processEvents();
    EXPECT_EQ(host.hosted_window(), nullptr);
}

// First the host goes while the control lives: the control loses its handle. Then the control goes
// first: its window, if still there, has no control, so a press calls nothing, and it is deleted
// later by the deferred delete.
TEST_F(Framework, NoCallbackAfterHostOrControlIsGone)
{
    auto* ctl = new Recorder;
    {
        QWinHost host(ctl);
        host.show();
        EXPECT_TRUE(ctl->HasHandle());
    }
    EXPECT_FALSE(ctl->HasHandle());
    delete ctl;

    // The other order: the control dies first, its window gets no more events.
    auto* ctl2 = new Recorder;
    QWinHost host(ctl2);
    host.show();
    QPointer<zk::control_window> w = ctl2->GetHandle();
    delete ctl2;
    if (w) {
        press(w, {1, 1});
        EXPECT_EQ(w->control(), nullptr);
    }
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    // The host drops its pointer to the deleted window, so the resize that follows touches nothing
    // stale.
    EXPECT_EQ(host.hosted_window(), nullptr); // the host forgets the window it lost
    host.resize(50, 50);
}

// The first resize throws while the host builds the window; the error shows as one box, and the
// window is still made, resized and given presses afterwards.
TEST_F(Framework, ErrorWhileTheHostMakesTheWindowIsReported)
{
    struct FailsFirstResize : Recorder {
        bool failed = false;
        void OnResize(int w, int h) override
        {
            Recorder::OnResize(w, h);
            if (!failed) {
                failed = true;
                throw std::runtime_error("resize");
            }
        }
    } ctl;
    {
        QWinHost host(&ctl);
        host.resize(80, 60);
        host.show();
        EXPECT_EQ(boxes(), std::vector<std::string>{"error/error"});
        ASSERT_NE(host.hosted_window(), nullptr);
        host.resize(90, 70);
        EXPECT_EQ(host.hosted_window()->geometry(), QRect(0, 0, 90, 70));
        press(host.hosted_window(), {3, 4});
        EXPECT_EQ(ctl.calls.back(), "ldown 3,4");
    }
    EXPECT_FALSE(ctl.HasHandle());
}

// A child gets a handle only once its parent has one; its window is a child of the parent's window
// and follows SetBounds; SetParent(nullptr) drops the handle and removes it from the parent's
// children.
TEST_F(Framework, ChildWindowsFollowTheirParent)
{
    Recorder parent, child;
    child.SetParent(&parent);
    EXPECT_FALSE(child.HasHandle());
    parent.SetCaption("main");
    parent.GetHandle();
    EXPECT_EQ(parent.window()->windowTitle(), "main");
    parent.SetCaption("renamed");
    EXPECT_EQ(parent.GetText(), "renamed");
    EXPECT_EQ(parent.window()->windowTitle(), "renamed");
    EXPECT_TRUE(child.HasHandle());
    EXPECT_EQ(child.window()->parentWidget(), parent.window());
    child.SetBounds(5, 6, 30, 40);
    EXPECT_EQ(child.window()->geometry(), QRect(5, 6, 30, 40));
    EXPECT_EQ(child.calls.back(), "resize 30,40");
    child.SetParent(nullptr);
    EXPECT_FALSE(child.HasHandle());
    EXPECT_TRUE(parent.Children().empty());
}

// The local application is made g_app so the menu items register their ids in its table; 29000
// items take the ids 1000 to 29999, and one more gets -1.
TEST_F(Framework, ApplicationCommandTable)
{
    // Ids are handed out from 1000; when the table is full an item keeps -1.
    zk::TApplication app;
    std::vector<std::unique_ptr<zk::TMenuItem>> items;
    zk::TApplication* saved = zk::g_app;
    zk::g_app = &app;
    for (int i = 0; i < 29000; ++i)
        items.push_back(std::make_unique<zk::TMenuItem>("x"));
    EXPECT_EQ(items.front()->command_id(), 1000);
    EXPECT_EQ(items.back()->command_id(), 29999);
    auto extra = std::make_unique<zk::TMenuItem>("extra");
    EXPECT_EQ(extra->command_id(), -1);
    extra.reset();
    EXPECT_EQ(app.command_item(29999), items.back().get());

    int clicks = 0;
    items[5]->on_click = [&](zk::TMenuItem*) { ++clicks; };
    // Only 1005 has on_click set; 1006 has no handler and -1 has no item, and neither may count or
    // fail.
    app.dispatch_command(1005);
    app.dispatch_command(1006); // no click event
    app.dispatch_command(-1);
    EXPECT_EQ(clicks, 1);
    // The items are cleared while the local application is still g_app, so they leave the table
    // they were entered in before the saved pointer comes back.
    items.clear();
    zk::g_app = saved;
}

TEST_F(Framework, StartStopAndColours)
{
    // done_framework twice in a row must be harmless and leave g_app and g_screen null;
    // init_framework starts it again for the following tests.
    zk::done_framework();
    zk::done_framework();
    EXPECT_EQ(zk::g_app, nullptr);
    EXPECT_EQ(zk::g_screen, nullptr);
    zk::init_framework();
    EXPECT_NE(zk::g_app, nullptr);
    EXPECT_EQ(zk::system_color(-5), QColor(255, 255, 255)); // COLOR_WINDOW
    // The low byte of a packed colour is red: 0x0000FF gives (255, 0, 0).
    EXPECT_EQ(zk::system_color(0x0000FF), QColor(255, 0, 0));
}

// The tablet reader is tied to the hosted window; a tablet move sent there is logged as a packet
// and is read back with the event's global position.
TEST_F(Framework, TabletEventsReachTheWindowsContext)
{
    Hosted h;
    auto* w = h.win();
    zk::c_tablet_base tablet(w);
    tablet.reset();
    const QPointF global = w->mapToGlobal(QPointF(4, 5));
    QTabletEvent e(QEvent::TabletMove, QPointingDevice::primaryPointingDevice(), QPointF(4, 5), global, 1.0, 0, 0, 0, 0,
                   0, Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
    QApplication::sendEvent(w, &e);
    // The event is left unaccepted so Qt still makes the mouse event from it.
    EXPECT_FALSE(e.isAccepted()) << "Qt must still make the mouse event";
    EXPECT_EQ(h.ctl.calls.back(), "packet");
    tablet.read_packets();
    ASSERT_EQ(tablet.packet_count(), 1);
    ASSERT_TRUE(tablet.next_packet());
    EXPECT_EQ(tablet.x, global.x());
    EXPECT_EQ(tablet.y, global.y());
}
