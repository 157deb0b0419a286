#include "platform/flood_trace.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "core_app.h"
#include "platform/clock.h"

namespace {

struct trace_capture : zk_test::debug_capture {
    ~trace_capture() { zk::set_clock_for_test({}); }
};

} // namespace

// Ten seconds of two kinds, one event a millisecond each, across the clock's
// wrap: one trace a second per kind, each after the first with the count left
// out, and the detail made only for what is written.
TEST(FloodTrace, OneTraceASecondPerKindWithTheCountLeftOut)
{
    trace_capture capture;
    uint32_t t = 0xFFFFFFFFu - 4500;
    zk::set_clock_for_test([&] { return t; });
    zk::flood_trace trace;
    int made = 0;
    for (int ms = 0; ms < 10000; ++ms, ++t) {
        trace.event("bad line:", [&] {
            ++made;
            return QStringLiteral(" %1").arg(ms);
        });
        trace.event("no memory");
    }
    QStringList bad, memory;
    for (int s = 0; s < 10; ++s) {
        const QString more = s ? QStringLiteral(" (and 999 more)") : QString();
        bad << QStringLiteral("bad line: %1").arg(s * 1000) + more;
        memory << QStringLiteral("no memory") + more;
    }
    EXPECT_EQ(capture.captured.filter("bad line:"), bad);
    EXPECT_EQ(capture.captured.filter("no memory"), memory);
    EXPECT_EQ(capture.captured.size(), 20);
    EXPECT_EQ(made, 10);

    // A kind is its text, not the literal's address; interval 0 traces every event.
    capture.captured.clear();
    const char copy[] = "no memory";
    t += 1000;
    trace.event(copy);
    trace.event("no memory");
    trace.interval_ms = 0;
    trace.event("no memory");
    EXPECT_EQ(capture.captured, QStringList({"no memory (and 999 more)", "no memory (and 1 more)"}));
}
