/*
 * Checks the tab widget's page bookkeeping: the indices that adding and inserting give, how the
 * current page follows removal, and the Ctrl+Tab and Ctrl+Shift+Tab keys, which skip disabled tabs
 * and wrap around. The test deletes the pages itself because removing and clearing tabs leaves
 * them alive.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "framework/qt_app.h"
#include "widgets/tab_widget.h"

using namespace zk_test;

TEST(TabWidget, PagesCurrentAndRemoval)
{
    qt_app();
    CTabWidget tabs;
    std::vector<int> changes;
    QObject::connect(&tabs, &CTabWidget::currentChanged, [&](int i) { changes.push_back(i); });
    // A null page is refused with -1 and is not counted.
    EXPECT_EQ(tabs.addTab(nullptr, "none"), -1);
    auto* a = new QLabel("a");
    auto* b = new QLabel("b");
    auto* c = new QLabel("c");
    EXPECT_EQ(tabs.addTab(a, "A"), 0);
    EXPECT_EQ(tabs.addTab(b, "B"), 1);
    EXPECT_EQ(tabs.insertTab(1, c, "C"), 1);
    EXPECT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.tabText(1), "C");
    // Inserting C at 1 pushes B to index 2.
    EXPECT_EQ(tabs.indexOf(b), 2);
    EXPECT_EQ(tabs.tabBar()->elideMode(), Qt::ElideNone);
    tabs.setCurrentWidget(b);
    EXPECT_EQ(tabs.currentIndex(), 2);
    EXPECT_EQ(tabs.currentWidget(), b);
    tabs.setTabEnabled(0, false);
    EXPECT_FALSE(a->isEnabled());

    // Ctrl+Tab wraps to the next enabled tab, Ctrl+Shift+Tab goes back.
    key(&tabs, QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    // From 2, Ctrl+Tab wraps past the disabled tab 0 and lands on 1.
    EXPECT_EQ(tabs.currentIndex(), 1);
    key(&tabs, QEvent::KeyPress, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs.currentIndex(), 2);

    tabs.removeTab(1);
    EXPECT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.widget(1), b);
    EXPECT_EQ(tabs.currentWidget(), b);
    delete c;
    tabs.clear();
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_FALSE(changes.empty());
    delete a;
    delete b;
}
