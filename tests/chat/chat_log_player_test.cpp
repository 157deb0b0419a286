// The chat player honours the skip flag only while "skip erased" is on, and a
// picture's manager owns the player it is given.
#include <gtest/gtest.h>

#include "chat/chat_log_player.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"

TEST(ChatLogPlayer, SkipOnlyWhileSkipErasedIsOn)
{
    install_paint_engine();
    c_paint paint;
    c_pic pic(&paint, 0, 100, 80, false);
    pic.setup_layer_preset(2);
    c_paint_engine* e = pic.paint_engine();
    auto* player = new c_chat_log_player(e);
    pic.paint_mgr()->set_player(player);

    const bool saved = g_skip_erased;
    g_skip_erased = true;
    EXPECT_TRUE(player->play("1", true));
    EXPECT_FALSE(e->is_stroke_open());
    g_skip_erased = false;
    EXPECT_TRUE(player->play("1", true));
    EXPECT_TRUE(e->is_stroke_open());
    EXPECT_TRUE(player->play("2", true));
    EXPECT_FALSE(e->is_stroke_open());
    EXPECT_EQ(player->end_paint_count(), 1);
    g_skip_erased = saved;
}
