// Shared image: parsing received commands, clear slots, the users' pictures and
// their stacking, release.
#include "chat_fixture.h"

#include <typeinfo>

#include "chat/chat_tab.h"
#include "picture/layer.h"

using namespace chat_test;

namespace {

// The class each case's text should parse into, checked below by a dynamic_cast on the parsed
// command.
enum class kind { text, move, move5 };

struct cmd_case {
    const char* text;
    kind expected;
};

} // namespace

// Every text, well formed or not, parses to a command of user 4 that writes back unchanged; only
// "p@9" with exactly three numbers in plain form and "p@8" with exactly fifteen numbers become
// move objects, and anything else stays text.
TEST(ChatImageCmd, ParseTable)
{
    const cmd_case cases[] = {
        {"p@9,80,96,2048", kind::move},
        {"p@9,-80,96,0", kind::move},
        {"p@9,80,96,2048,17", kind::text}, // a timed move: the player reads it
        {"p@9,80,96", kind::text},
        {"p@9,80,x,2048", kind::text},
        {"p@9,080,96,2048", kind::text}, // not the plain form: could not be written back as it came
        {"p@9,99999999999,96,2048", kind::text},
        {"p@9,16777217,96,2048", kind::text}, // a float would not hold it exactly
        {"p@9,,,", kind::text},
        {"p@8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", kind::move5},
        {"p@8,1,2,3,4,5,6,7,8,9,10,11,12,13,14", kind::text},
        {"p@8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", kind::text},
        {"m@hello", kind::text},
        {"logout", kind::text},
        {"p@1", kind::text},
        {"P@9,1,2,3", kind::text},
        {"", kind::text},
    };
    for (const cmd_case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // The user id comes first and is stored on the command whatever the text holds.
        auto cmd = parse_image_cmd(4, text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cmd->user_id, 4);
        EXPECT_EQ(cmd->to_string(), text); // every text is kept, in its original form
        switch (c.expected) {
        case kind::text: EXPECT_NE(dynamic_cast<c_chat_image_cmd_s*>(cmd.get()), nullptr); break;
        case kind::move: EXPECT_NE(dynamic_cast<c_chat_image_cmd_pen_move*>(cmd.get()), nullptr); break;
        case kind::move5: EXPECT_NE(dynamic_cast<c_chat_image_cmd_pen_move5*>(cmd.get()), nullptr); break;
        }
    }
    // A plain move keeps its three numbers as floats, here x 80, y 96 and pressure 2048 from
    // "p@9,80,96,2048".
    auto m = parse_image_cmd(0, QStringLiteral("p@9,80,96,2048"));
    auto* mv = static_cast<c_chat_image_cmd_pen_move*>(m.get());
    EXPECT_EQ(mv->x, 80.f);
    EXPECT_EQ(mv->y, 96.f);
    EXPECT_EQ(mv->pressure, 2048.f);
}

// Texts that fail to parse as moves still take a slot, so the second and third positions hold the
// short "p@9,1,2" and "p@8,1" and indices follow the order of arrival.
TEST(ChatImage, EveryReceivedTextTakesOnePosition)
{
    c_chat_image image(1);
    for (const char* t : {"p@9,1,2,3", "p@9,1,2", "p@8,1", "m@x", "p@9,1,2,3"})
        image.add_cmd(2, QString::fromUtf8(t));
    ASSERT_EQ(image.cmds.size(), 5u);
    EXPECT_EQ(image.cmds[1]->to_string(), "p@9,1,2");
    EXPECT_EQ(image.cmds[2]->to_string(), "p@8,1");
}

// clear_index is -1 for an id never set; any non-negative id, up to INT_MAX, gets its own slot, a
// negative id is ignored, and id 4 next to 5 stays unset.
TEST(ChatImage, ClearSlotsForAnyUserId)
{
    c_chat_image image(1);
    EXPECT_EQ(image.clear_index(5), -1);
    image.set_clear_index(5, 10);
    image.set_clear_index(2147483647, 3); // allocates one entry, not two billion
    image.set_clear_index(-4, 9);         // no slot for a negative id
    EXPECT_EQ(image.clear_index(5), 10);
    EXPECT_EQ(image.clear_index(2147483647), 3);
    EXPECT_EQ(image.clear_index(-4), -1);
    EXPECT_EQ(image.clear_index(4), -1);
}

class ChatImagePics : public chat_fixture {};

// Making the tab makes the own picture of local user 1, with the own logger listening to its paint
// manager; peers' pictures come only on request and are stacked after it in request order, so
// asking for 3 then 0 gives own, 3, 0, while asking with false makes nothing.
TEST_F(ChatImagePics, OwnPictureFirstThenInReplayOrder)
{
    c_chat_tab tab(image, &model);
    ASSERT_NE(image->own_pic(), nullptr);
    EXPECT_NE(image->own_logger(), nullptr);
    EXPECT_EQ(image->own_pic()->paint_mgr()->listener(), image->own_logger());
    EXPECT_NE(image->own_pic()->image(), nullptr); // only the own picture has a display

    c_pic* p3 = image->get_user_pic(3, true);
    c_pic* p0 = image->get_user_pic(0, true);
    ASSERT_TRUE(p3 && p0);
    EXPECT_EQ(p3->image(), nullptr);
    EXPECT_EQ(p3->paint_mgr()->listener(), nullptr); // nothing done to it is recorded
    EXPECT_NE(p3->paint_mgr()->player(), nullptr);
    EXPECT_EQ(p3->shared_image(), image);
    EXPECT_EQ(p3->user_id(), 3);
    ASSERT_EQ(image->user_pics.size(), 3);
    EXPECT_EQ(image->user_pics[0], image->own_pic());
    EXPECT_EQ(image->user_pics[1], p3);
    EXPECT_EQ(image->user_pics[2], p0);
    EXPECT_EQ(image->get_user_pic(3, true), p3);
    EXPECT_EQ(image->get_user_pic(2, false), nullptr);
}

// The fixture has users 0 to 3, so user 9 gets no picture and a trace; zero, negative or
// 100000-pixel sizes and types 7 or -1 also give no picture and leave the list empty.
TEST_F(ChatImagePics, NoPictureForUnknownUsersOrBadSizes)
{
    debug_capture debug;
    EXPECT_EQ(image->get_user_pic(9, true), nullptr);
    EXPECT_TRUE(debug.has("user not found error:"));
    const struct {
        int w, h, type;
    } bad[] = {{0, 10, 0}, {10, -1, 0}, {100000, 10, 0}, {10, 10, 7}, {10, 10, -1}};
    for (auto b : bad) {
        c_chat_image* im = model.update_image(0, 8, b.w, b.h, QStringLiteral("bad"), b.type);
        EXPECT_EQ(im->get_user_pic(2, true), nullptr) << b.w << " " << b.h << " " << b.type;
        EXPECT_EQ(im->user_pics.size(), 0);
    }
}

// The own picture's display image counts in the picture memory while the
// picture lives; at the limit the own picture is not made and nothing stays
// counted, while a peer's picture (no display) is still made.
TEST_F(ChatImagePics, TheOwnDisplayImageCountsInThePictureMemory)
{
    // A limit one byte short of the own display image makes the own picture throw bad_alloc and
    // leaves the used count as before; a peer's picture has no display and is still made.
    const std::size_t before = picture_memory_used(), limit = picture_memory_limit();
    set_picture_memory_limit(before + display_image_bytes(200, 150) - 1);
    EXPECT_THROW(image->get_user_pic(1, true), std::bad_alloc);
    EXPECT_EQ(image->own_pic(), nullptr);
    EXPECT_TRUE(image->user_pics.empty());
    EXPECT_EQ(picture_memory_used(), before);
    EXPECT_NE(image->get_user_pic(2, true), nullptr);
    set_picture_memory_limit(limit);

    c_pic* own = image->get_user_pic(1, true);
    ASSERT_NE(own, nullptr);
    const zk::c_dib24* display = pic_display_image(own);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display_image_bytes(200, 150), std::size_t(display->stride()) * std::size_t(display->height()));
    EXPECT_EQ(picture_memory_used(), before + display_image_bytes(200, 150));
    // Taking a reference and giving it back brings the used count back to before, so releasing the
    // image frees the own picture's counted display bytes.
    image->add_ref();
    image->release();
    EXPECT_EQ(picture_memory_used(), before);
}

// Ids 10 and up, two more than max_user_pics, are added and each asks for a picture; only
// max_user_pics are made and the extra requests trace an error.
TEST_F(ChatImagePics, PictureCountIsCapped)
{
    debug_capture debug;
    for (int id = 10; id < 10 + c_chat_image::max_user_pics + 2; ++id)
        model.update_user(id, QStringLiteral("u"), true, 7, 0);
    model.update_image(0, 9, 16, 16, QStringLiteral("small"), 2);
    c_chat_image* im = model.find_image(9);
    for (int id = 10; id < 10 + c_chat_image::max_user_pics + 2; ++id)
        im->get_user_pic(id, true);
    EXPECT_EQ(im->user_pics.size(), c_chat_image::max_user_pics);
    EXPECT_TRUE(debug.has("too many users error:"));
}

// The tab's end as the last release deletes all pictures and the logger and rewinds replay to
// executed 0 and boundary -1, but keeps the received commands, the requested count and the clear
// slots.
TEST_F(ChatImagePics, LastReleaseDeletesPicturesAndRewinds)
{
    image->add_cmd(2, QStringLiteral("m@hi"));
    // Set by hand as if a server count of one had been asked for.
    image->cmds.count = 1;
    image->cmds.requested = 1;
    {
        c_chat_tab tab(image, &model);
        image->tab_open = true;
        image->cmds.boundary = 1;
        image->get_user_pic(2, true);
        image->cmds.executed = 1;
        image->set_clear_index(2, 0);
    }
    EXPECT_FALSE(image->tab_open);
    EXPECT_EQ(image->user_pics.size(), 0);
    EXPECT_EQ(image->own_pic(), nullptr);
    EXPECT_EQ(image->own_logger(), nullptr);
    EXPECT_EQ(image->cmds.executed, 0);
    EXPECT_EQ(image->cmds.boundary, -1);
    EXPECT_EQ(image->cmds.size(), 1u); // kept for the next opening
    EXPECT_EQ(image->cmds.requested, 1);
    EXPECT_EQ(image->clear_index(2), 0);
}
