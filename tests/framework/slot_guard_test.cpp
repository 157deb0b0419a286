// The guards of the windows' slots and ticks: no exception leaves them, at most
// one message box is open, and none comes from a tick.
#include <QStringList>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

#include "framework/application.h"
#include "framework/slot_guard.h"
#include "platform/flood_trace.h"

namespace {

TEST(SingleBox, OneBoxAtATimeAndNoneFromATick)
{
    int shown = 0;
    int inner = -1;
    EXPECT_EQ(show_single_box("outer",
                              [&] {
                                  ++shown;
                                  EXPECT_TRUE(single_box_open());
                                  inner = show_single_box("inner", [&] { return ++shown; });
                                  return 7;
                              }),
              7);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(single_box_open());
    {
        tick_scope tick;
        EXPECT_EQ(show_single_box("from a tick", [&] { return ++shown; }), 0);
    }
    EXPECT_EQ(show_single_box("after", [&] { return ++shown; }), 2);
    // An exception thrown by the box does not leave the guard held.
    EXPECT_THROW(show_single_box("throws", []() -> int { throw 1; }), int);
    EXPECT_FALSE(single_box_open());
}

QStringList* g_traced = nullptr;

// Captures the traces; the shared flood trace's interval is restored after.
class SlotGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_traced = &traced;
        old_handler =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *g_traced << m; });
    }
    void TearDown() override
    {
        flood.interval_ms = interval;
        qInstallMessageHandler(old_handler);
    }

    QStringList traced;
    QtMessageHandler old_handler = nullptr;
    zk::flood_trace& flood = zk::flood_trace::shared();
    const uint32_t interval = flood.interval_ms;
};

TEST_F(SlotGuard, ExceptionsAreTracedAndStayInside)
{
    // Every trace seen here; the limit of repeats is tested below.
    flood.interval_ms = 0;
    bool inside = false;
    EXPECT_NO_THROW(run_tick("test tick", [&] {
        inside = tick_scope::active();
        throw std::runtime_error("went wrong");
    }));
    EXPECT_NO_THROW(run_guarded("test slot", [] { throw "nop"; }));
    EXPECT_NO_THROW(run_guarded("test slot", [] { throw 5; }));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(tick_scope::active());
    EXPECT_EQ(traced, QStringList({"test tick: went wrong", "test slot: nop", "test slot: unknown exception"}));
}

// A tick that fails every time (20 times a second) is traced at most once a
// second, with the count left out.
TEST_F(SlotGuard, ATickThatAlwaysFailsIsTracedAsAFlood)
{
    flood.interval_ms = 60 * 60 * 1000; // nothing is due again within the test
    for (int i = 0; i < 50; ++i)
        run_tick("test flood tick", [] { throw std::bad_alloc(); });
    flood.interval_ms = 0;
    run_tick("test flood tick", [] { throw std::bad_alloc(); });
    EXPECT_EQ(traced,
              QStringList({"test flood tick: std::bad_alloc", "test flood tick: std::bad_alloc (and 49 more)"}));
}

TEST(SingleBox, TheFrameworkBoxesGoThroughTheGuard)
{
    // Inside a tick the framework's own box is held back without opening.
    tick_scope tick;
    EXPECT_EQ(zk::message_box("error", "error"), 0);
}

} // namespace
