// The chat logger: lines in order with the count of those sent; released lines
// keep the numbering.
#include <gtest/gtest.h>

#include "chat/chat_logger.h"

TEST(ChatLogger, KeepsLinesAndCountsSentOnes)
{
    c_chat_logger log;
    log.set_active_layer(2);
    log.set_brush_param_s(250, "a:b,c@d");
    log.event(2);
    ASSERT_EQ(log.line_count(), 3);
    EXPECT_EQ(log.line_at(0), "30,2");
    EXPECT_EQ(log.line_at(1), "63,250,a&+b&-c&*d");
    EXPECT_EQ(log.sent_count(), 0);

    log.set_sent_count(2);
    log.release_sent();
    EXPECT_EQ(log.released_count(), 2);
    EXPECT_EQ(log.line_count(), 3);
    EXPECT_EQ(log.sent_count(), 2);
    EXPECT_EQ(log.line_at(2), "2");

    log.undo();
    EXPECT_EQ(log.line_count(), 4);
    EXPECT_EQ(log.line_at(3), "21");

    log.set_sent_count(99); // never past the lines held
    EXPECT_EQ(log.sent_count(), 4);
    log.set_sent_count(0); // never before the released ones
    EXPECT_EQ(log.sent_count(), 2);
    log.set_sent_count(4);
    log.release_sent();
    EXPECT_EQ(log.line_count(), 4);
    EXPECT_TRUE(log.held_lines().isEmpty());
}
