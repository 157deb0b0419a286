// The tests' deadlines (tests/deadline.h): the one factor that stretches them,
// and the deadline of a wait that guards progress.
#include <gtest/gtest.h>

#include <QThread>
#include <climits>

#include "deadline.h"

TEST(TestDeadline, TheFactorIsANumberFromOneUpAndAnythingElseCountsAsOne)
{
    const struct {
        const char* text;
        double scale;
    } cases[] = {
        {"", 1},   {"1", 1},    {"3", 3},      {" 4\n", 4},  {"2.5", 2.5}, {"1000", 1000},
        {"0", 1},  {"0.5", 1},  {"-3", 1},     {"1001", 1},  {"abc", 1},   {"3x", 1},
        {"nan", 1}, {"inf", 1}, {"1e9", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk_test::time_scale_of(c.text), c.scale) << '"' << c.text << '"';
    // The deadlines of this run: the factor of its setting, never shorter than named.
    EXPECT_EQ(zk_test::time_scale(), zk_test::time_scale_of(qgetenv("ZK_TEST_TIME_SCALE")));
    EXPECT_NEAR(zk_test::deadline_ms(2000), 2000 * zk_test::time_scale(), 1);
    EXPECT_GE(zk_test::deadline_ms(INT_MAX), INT_MAX - 1);
}

TEST(TestDeadline, ProgressMovesTheIdleDeadlineOnWithinTheOverallBound)
{
    const int idle = 40;
    const int idle_here = zk_test::deadline_ms(idle);
    zk_test::progress_deadline d(idle, 1000000);
    EXPECT_FALSE(d.passed(1));
    QThread::msleep(idle_here + 20);
    EXPECT_FALSE(d.passed(2)) << "progress, however late, starts the idle time again";
    QThread::msleep(idle_here + 20);
    EXPECT_TRUE(d.passed(2)) << "no progress for the idle time";
    EXPECT_TRUE(d.stalled());
    EXPECT_STREQ(d.why(), "no progress within the idle time");

    // Progress all along: the overall bound ends it.
    zk_test::progress_deadline bounded(1000000, idle);
    qint64 measure = 0;
    bool passed = false;
    while (!passed) {
        passed = bounded.passed(++measure);
        QThread::msleep(5);
    }
    EXPECT_FALSE(bounded.stalled());
    EXPECT_STREQ(bounded.why(), "still going at the overall bound");
}
