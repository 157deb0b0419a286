/*
 * Checks the millisecond clock: deadline comparison that stays right when the 32-bit count wraps,
 * and a test hook that replaces the clock until an empty function restores it.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, DeadlineComparisonSurvivesWrap)
{
    struct Case {
        uint32_t now, deadline;
        bool passed;
    };
    // A deadline equal to now counts as passed; 5 comes 21 ticks after 0xFFFFFFF0 once the count
    // wraps, so that deadline has passed.
    const Case cases[] = {
        {100, 100, true},        {99, 100, false},
        {101, 100, true},        {5, 0xFFFFFFF0u, true}, // wrapped past the deadline
        {0xFFFFFFF0u, 5, false},                         // deadline lies just after the wrap
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk::deadline_passed(c.now, c.deadline), c.passed) << c.now << " " << c.deadline;
}

TEST(Clock, InjectableForTests)
{
    zk::set_clock_for_test([] { return 1234u; });
    EXPECT_EQ(zk::now_ms(), 1234u);
    zk::set_clock_for_test({});
    uint32_t a = zk::now_ms(), b = zk::now_ms();
    EXPECT_TRUE(zk::deadline_passed(b, a));
}
