/*
 * Tests the widget kit: CWidget's mapping of Qt mouse and resize events onto its mouse and
 * on_resized hooks, and how CLayoutWidget builds named buttons, edits, box layouts and splitters
 * and routes clicks to on_button. It also covers the button and dock setup of CLayoutDialog and
 * CLayoutWindow. Recorder and Panel log what their overridden hooks receive, so each test compares
 * the whole sequence. Hooks that throw are checked through fake_dialogs, which records the boxes
 * raised. SetUp calls qt_app() before each test builds any widget.
 */
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QSplitter>
#include <QDockWidget>

#include <stdexcept>

#include "fake_dialogs.h"
#include "framework/application.h"
#include "framework/qt_app.h"
#include "widgets/layout.h"
#include "widgets/widget.h"

using namespace zk_test;

namespace {

// Writes each mouse hook as "name x,y" so a test can compare the whole call sequence as strings.
struct Recorder : CWidget {
    std::vector<std::string> calls;
    void mouse_down(int x, int y) override { log("down", x, y); }
    void mouse_drag(int x, int y) override { log("drag", x, y); }
    void mouse_up(int x, int y) override { log("up", x, y); }
    void mouse_hover(int x, int y) override { log("hover", x, y); }
    void on_resized() override { calls.push_back("resized"); }
    void log(const char* what, int x, int y)
    {
        calls.push_back(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y));
    }
};

struct Panel : CLayoutWidget {
    std::vector<QString> names;
    void on_button(const QString& name) override { names.push_back(name); }
};

class WidgetKit : public ::testing::Test {
protected:
    void SetUp() override { qt_app(); }
};

} // namespace

TEST_F(WidgetKit, MouseTranslation)
{
    Recorder w;
    w.resize(100, 100);
    w.setMouseTracking(true); // plain moves reach a widget only with tracking on
    // The expected list below shows this right-button press and release give no down or up, and
    // the move under the right button arrives as a hover.
    press(&w, {5, 6}, Qt::RightButton);
    move(&w, {7, 8}, Qt::RightButton);
    release(&w, {7, 8}, Qt::RightButton);
    EXPECT_FALSE(w.dragging());
    press(&w, {10, 11});
    move(&w, {12, 13}, Qt::LeftButton);
    move(&w, {14, 15}, Qt::LeftButton);
    release(&w, {16, 17});
    move(&w, {18, 19});
    // Only the left button starts a drag; the move after the left release is a hover again.
    std::vector<std::string> want = {"hover 7,8", "down 10,11", "drag 12,13", "drag 14,15", "up 16,17", "hover 18,19"};
    EXPECT_EQ(w.calls, want);
}

TEST_F(WidgetKit, RightPressDuringLeftDragKeepsTheDrag)
{
    Recorder w;
    press(&w, {1, 1});
    // A right press and release while the left drag is on must not end it, so the next left move
    // is still a drag.
    press(&w, {2, 2}, Qt::RightButton);
    release(&w, {2, 2}, Qt::RightButton);
    EXPECT_TRUE(w.dragging());
    move(&w, {3, 3}, Qt::LeftButton);
    EXPECT_EQ(w.calls.back(), "drag 3,3");
}

TEST_F(WidgetKit, ResizeReachesOnResized)
{
    Recorder w;
    w.resize(50, 40);
    w.show();
    w.resize(80, 60);
    QApplication::processEvents();
    ASSERT_FALSE(w.calls.empty());
    EXPECT_EQ(w.calls.back(), "resized");
    // Expected to be 60, the height from the last resize, for a width of 10.
    EXPECT_EQ(w.height_for_width(10), 60);
}

TEST_F(WidgetKit, ButtonNamesAndClicks)
{
    Panel p;
    QLWButton* a = p.button("OK");
    QLWButton* b = p.button("Go", "start");
    EXPECT_EQ(a->name(), "OK");
    EXPECT_EQ(a->objectName(), "OK");
    EXPECT_EQ(b->name(), "start");
    // The two-argument form gives the button a fixed height of 20 and a width between 30 and 40.
    EXPECT_EQ(b->minimumSize(), QSize(30, 20));
    EXPECT_EQ(b->maximumSize(), QSize(40, 20));
    p.set_layout(p.hbox({CLayout::item::from_widget(a), CLayout::item::from_widget(b)}));
    a->click();
    b->click();
    // Clicks report the button's name, not its text, so "Go" arrives as "start".
    EXPECT_EQ(p.names, (std::vector<QString>{"OK", "start"}));
}

TEST_F(WidgetKit, ThrowingHooksShowTheErrorBox)
{
    struct Throwing : CLayoutWidget {
        void on_button(const QString&) override { throw "error"; }
        void mouse_down(int, int) override { throw std::runtime_error("x"); }
    } p;
    zk_test::fake_dialogs dialogs;
    QLWButton* b = p.button("Go");
    b->click();
    press(&p, {1, 1});
    // The throwing on_button and the throwing mouse_down each raise one box, and the press still
    // leaves the widget dragging.
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(p.dragging());
}

TEST_F(WidgetKit, ForeignSenderIsIgnored)
{
    Panel p;
    QPushButton plain("x");
    // The click reaches the slot, but a sender that is not one of the panel's buttons adds no
    // name.
    QObject::connect(&plain, SIGNAL(clicked()), &p, SLOT(btn_clicked()));
    plain.click();
    EXPECT_TRUE(p.names.empty());
}

TEST_F(WidgetKit, SetLayoutWithOnlyAWidgetWrapsItInAnHBox)
{
    Panel p;
    auto* lbl = p.label("hello");
    p.set_layout(CLayout::item::from_widget(lbl));
    auto* box = qobject_cast<QHBoxLayout*>(p.layout());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->spacing(), 4);
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemAt(0)->widget(), lbl);
    EXPECT_EQ(lbl->parentWidget(), &p);

    Panel empty;
    // An empty item installs no layout at all.
    empty.set_layout(CLayout::item::empty_item());
    EXPECT_EQ(empty.layout(), nullptr);
}

TEST_F(WidgetKit, WidgetWithStretchAddsBoth)
{
    Panel p;
    auto* lbl = p.label("a");
    CLayout::item it = CLayout::item::from_widget(lbl).set_stretch(3);
    // With the stretch flag set, the widget is followed by a spacer carrying the same factor 3, so
    // the box holds three items.
    it.stretch = true;
    QVBoxLayout* v = p.vbox({it, CLayout::stretch(10)});
    ASSERT_EQ(v->count(), 3);
    EXPECT_EQ(v->spacing(), 4);
    EXPECT_EQ(v->itemAt(0)->widget(), lbl);
    EXPECT_EQ(v->stretch(0), 3);
    EXPECT_NE(v->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(v->stretch(1), 3);
    EXPECT_EQ(v->stretch(2), 10);
    p.set_layout(CLayout::item(v));
    EXPECT_EQ(p.layout(), v);
}

TEST_F(WidgetKit, EditsAndSplitters)
{
    Panel p;
    QLineEdit* first = p.edit("name");
    QLineEdit* second = p.edit("name");
    // With two edits under one name, the later one is found.
    EXPECT_EQ(p.edit_named("name"), second);
    delete first;
    QSplitter* s = p.splitter(CLayout::item::from_widget(second), p.hbox({CLayout::item::from_widget(p.label("x"))}));
    ASSERT_EQ(s->count(), 2);
    EXPECT_EQ(s->widget(0), second);
    // The hbox side is given to the splitter as a widget that holds the layout.
    EXPECT_NE(s->widget(1)->layout(), nullptr);
    delete s;
}

TEST_F(WidgetKit, DialogButtonsAndWindowDocks)
{
    CLayoutDialog d;
    QPushButton* ok = d.ok_button();
    QPushButton* cancel = d.cancel_button();
    d.set_layout(d.hbox({CLayout::stretch(10), CLayout::item::from_widget(ok), CLayout::item::from_widget(cancel)}));
    EXPECT_EQ(ok->text(), "&Ok");
    EXPECT_FALSE(ok->isDefault());
    // Starting from -1, the checks below show that each click sets the result.
    d.setResult(-1);
    cancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ok->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);

    CLayoutWindow w;
    EXPECT_TRUE(w.dockOptions() & QMainWindow::AllowTabbedDocks);
    EXPECT_FALSE(w.dockOptions() & QMainWindow::AnimatedDocks);
    QDockWidget dock;
    CLayoutWindow::allow_left_right(&dock);
    EXPECT_EQ(dock.allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
}
