/*
 * Exercises the framework's controls through real Qt input or their own methods, checking their
 * state and geometry after each step. The fixture makes sure an application exists and the
 * framework is initialised before every test. Small helper controls record clicks or start at a
 * given size, so tests can see what layouts do to them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "framework/application.h"
#include "framework/forms.h"
#include "framework/qt_app.h"

using namespace zk_test;

namespace {

class Forms : public ::testing::Test {
protected:
    // qt_app creates the QApplication only on its first call, so running it before every test is
    // harmless.
    void SetUp() override
    {
        qt_app();
        zk::init_framework();
    }
};

// Counts OnClick calls, so a test can tell whether a press and release made a click.
struct ClickButton : zk::NButton {
    int clicks = 0;
    using zk::NButton::NButton;
    void OnClick() override { ++clicks; }
};

// Starts at the given size; the layouts under test then replace these bounds.
struct Sized : zk::NControl {
    Sized(int w, int h) { SetBounds(0, 0, w, h); }
};

} // namespace

// A press at (5, 5) inside the 40 by 20 button marks it pressed. Dragging out to x 50 clears that,
// and coming back sets it again. A release outside at x 60 gives no click, while a press and
// release inside give exactly one and leave it unpressed.
TEST_F(Forms, ButtonClicksOnlyWhenReleasedInside)
{
    ClickButton b("ok");
    b.SetBounds(0, 0, 40, 20);
    auto* w = b.GetHandle();
    press(w, {5, 5});
    EXPECT_TRUE(b.Pressed());
    move(w, {50, 5}, Qt::LeftButton);
    EXPECT_FALSE(b.Pressed());
    move(w, {6, 5}, Qt::LeftButton);
    EXPECT_TRUE(b.Pressed());
    move(w, {60, 5}, Qt::LeftButton);
    release(w, {60, 5});
    EXPECT_EQ(b.clicks, 0);
    press(w, {5, 5});
    release(w, {6, 6});
    EXPECT_EQ(b.clicks, 1);
    EXPECT_FALSE(b.Pressed());
}

// In the 400 by 50 box, the left item takes 0..100 with its bar starting at 100. The right item
// starts at 350 (400 less its width of 50), and the client fills 105..350, so the bar is 5 wide.
// The widest drag gives 395, the box less that bar.
TEST_F(Forms, SplitBoxLayoutAndBarDrag)
{
    zk::NSplitBox box;
    box.SetBounds(0, 0, 400, 50);
    Sized left(100, 10), right(50, 10), client(1, 1);
    zk::NSplitItem* li = box.AddItem(&left, zk::split_left, true);
    box.AddItem(&right, zk::split_right, false);
    box.SetClient(&client);
    EXPECT_EQ(left.Left(), 0);
    EXPECT_EQ(left.Height(), 50);
    EXPECT_EQ(li->bar->Left(), 100);
    EXPECT_EQ(right.Left(), 350);
    EXPECT_EQ(client.Left(), 105);
    EXPECT_EQ(client.Right(), 350);
    EXPECT_THROW(box.SetClient(&client), const char*);

    // Dragging the bar 30 pixels right widens the item by 30; never past its span.
    box.bar_down(li->bar, 2, 2);
    box.bar_drag(li->bar, 32, 2);
    EXPECT_EQ(left.Width(), 130);
    EXPECT_EQ(client.Left(), 135);
    box.bar_drag(li->bar, 1000, 2);
    EXPECT_EQ(left.Width(), 395);
    box.bar_drag(li->bar, -1000, 2);
    EXPECT_EQ(left.Width(), 0);
}

// Each added tab becomes current and hides the page before it. Pages sit below a 20-pixel strip
// (top 20, height 200 minus 20), and a left press on a tab makes it current again.
TEST_F(Forms, TabsShowOnlyTheCurrentPage)
{
    zk::NTabControl tabs;
    tabs.SetBounds(0, 0, 300, 200);
    Sized p1(10, 10), p2(10, 10);
    zk::NTab* t1 = tabs.AddTab(&p1);
    EXPECT_TRUE(p1.Visible());
    zk::NTab* t2 = tabs.AddTab(&p2);
    EXPECT_FALSE(p1.Visible());
    EXPECT_TRUE(p2.Visible());
    EXPECT_EQ(tabs.Current(), t2);
    EXPECT_EQ(t2->Left(), 120);
    EXPECT_EQ(p2.Top(), 20);
    EXPECT_EQ(p2.Height(), 180);
    EXPECT_EQ(t1->CloseButton()->Left(), 100);
    t1->OnLeftDown(3, 3, 0);
    EXPECT_EQ(tabs.Current(), t1);
    EXPECT_TRUE(p1.Visible());
}

// The item text "-" becomes a separator action. Triggering the QAction calls on_click with its
// item, and enabled and checked states are copied onto the action.
TEST_F(Forms, MenuSeparatorAndItems)
{
    zk::TPopupMenu menu;
    auto* sep = new zk::TMenuItem("-");
    auto* item = new zk::TMenuItem("Open");
    int clicked = 0;
    item->on_click = [&](zk::TMenuItem* it) { clicked += it == item; };
    menu.Root()->Add(sep);
    menu.Root()->Add(item);
    auto* qmenu = qobject_cast<QMenu*>(menu.Handle());
    ASSERT_NE(qmenu, nullptr);
    ASSERT_EQ(qmenu->actions().size(), 2);
    EXPECT_TRUE(qmenu->actions()[0]->isSeparator());
    EXPECT_EQ(qmenu->actions()[1]->text(), "Open");
    qmenu->actions()[1]->trigger();
    EXPECT_EQ(clicked, 1);
    item->SetEnabled(false);
    EXPECT_FALSE(qmenu->actions()[1]->isEnabled());
    item->SetChecked(true);
    EXPECT_TRUE(qmenu->actions()[1]->isChecked());
}

// While guarded, SetFocus does not throw. Once unguarded and hidden, it throws. The client follows
// every later SetBounds, and a second SetClient with the same control throws.
TEST_F(Forms, FormFocusAndClient)
{
    zk::NForm form;
    EXPECT_NO_THROW(form.SetFocus()); // still guarded
    form.set_guard(false);
    form.SetVisible(false);
    EXPECT_THROW(form.SetFocus(), const char*);
    Sized client(1, 1);
    form.SetBounds(0, 0, 200, 100);
    form.SetClient(&client);
    EXPECT_EQ(client.Width(), 200);
    form.SetBounds(0, 0, 220, 90);
    EXPECT_EQ(client.Height(), 90);
    EXPECT_THROW(form.SetClient(&client), const char*);
}
