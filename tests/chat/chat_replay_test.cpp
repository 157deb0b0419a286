// Replay of received commands in an image tab: what is left out as erased, the
// history boundary, the pause, the time budget, chat lines and video frames.
#include "chat_fixture.h"

#include "chat/chat_tab.h"
#include "sim/picture_digest.h"
#include "platform/clock.h"

#include <cstring>

using namespace chat_test;

namespace {

class ChatReplay : public chat_fixture {
protected:
    ChatReplay() { saved_skip = g_skip_erased; }
    ~ChatReplay() override
    {
        g_skip_erased = saved_skip;
        zk::set_clock_for_test({});
    }

    // Appends the lines as paint commands of the user.
    void add_paint(int user, const QStringList& lines)
    {
        for (const QString& l : lines)
            image->add_cmd(user, QStringLiteral("p@") + l);
    }

    // Replays everything held; a boundary not yet set is taken as the opening's
    // count reply before anything arrived (every command live).
    void replay_all(c_chat_tab& tab)
    {
        if (image->cmds.boundary < 0)
            image->cmds.boundary = 0;
        for (int guard = 0; guard < 1000 && image->cmds.executed < int(image->cmds.size()); ++guard)
            tab.exec_cmds(false);
    }

    bool saved_skip;
};

struct frame_counter : c_chat_frame_sink {
    int frames = 0;
    void write_frame() override { ++frames; }
};

} // namespace

TEST_F(ChatReplay, ErasedDrawingIsPlayedSoLateAndLiveClientsAgree)
{
    // User 3 selects all, paints, undoes the stroke and clears; then paints
    // again. A client that knows the clear position before it replays (a late
    // joiner) must end with the same picture as one that learns it afterwards.
    g_skip_erased = true;
    const QStringList stroke = stroke_lines(40, 40);
    QStringList lines = {"110"};
    lines << stroke << "21"
          << "80";
    lines << stroke_lines(60, 30);
    auto run = [&](bool clear_known) {
        c_chat_model m;
        m.local_user_id = 1;
        for (int id : {1, 3})
            m.update_user(id, "u", true, 7, 0);
        c_chat_image* im = m.update_image(0, 7, 200, 150, "pic", 0);
        for (const QString& l : lines)
            im->add_cmd(3, "p@" + l);
        const int clear_at = 1 + int(stroke.size()) + 1;
        im->cmds.boundary = 0;
        if (clear_known)
            im->add_scmd(3, "p@80," + QString::number(clear_at));
        c_chat_tab tab(im, &m);
        while (tab.exec_cmds(false)) {
        }
        c_pic* p = im->get_user_pic(3, false);
        EXPECT_EQ(im->clear_index(3), clear_known ? clear_at : -1);
        return std::make_pair(p->data()->selection_flag, painted_tiles(p));
    };
    const auto live = run(false);
    const auto late = run(true);
    EXPECT_EQ(live.first, 1); // the undo took back the stroke, not the selection
    EXPECT_EQ(late, live);
}

TEST_F(ChatReplay, OwnCommandsArePlayedOnlyAsHistory)
{
    const QStringList stroke = stroke_lines(30, 30);
    add_paint(1, stroke);
    {
        // Live (boundary 0): the own picture shows them already.
        image->cmds.boundary = 0;
        c_chat_tab tab(image, &model);
        replay_all(tab);
        EXPECT_EQ(painted_tiles(image->own_pic()), 0);
    }
    {
        // History: the reopened tab rebuilds the own picture.
        c_chat_tab tab(image, &model);
        image->cmds.boundary = int(image->cmds.size());
        replay_all(tab);
        EXPECT_GT(painted_tiles(image->own_pic()), 0);
        EXPECT_EQ(image->user_pics.size(), 1);
    }
}

TEST_F(ChatReplay, EveryReopeningRebuildsTheOwnPicture)
{
    // The local user paints through the own picture's paint manager; the client
    // sends the lines, and they come back from the "server" as user 1's; user 2
    // paints too. Closing and reopening the tab must bring back exactly the same
    // own picture every time, also when ticks run before the count reply.
    auto paint_own = [&](double x, double y) { chat_test::paint_own(image->own_pic(), x, y, 12); };
    // What the client sent, as the server relays it back.
    auto echo = [&] {
        const QString head = QStringLiteral("i:7:");
        QStringList sent;
        for (const QString& line : client.take())
            if (line.startsWith(head))
                sent << line;
        receive({QStringLiteral("img_cmd_count:7:%1").arg(image->cmds.size() + sent.size())});
        client.take(); // the fetch, which the relayed lines below answer
        for (const QString& line : sent)
            client.handle_line((QStringLiteral("i:7:1:") + line.mid(head.size())).toUtf8());
    };
    auto replay_all = [&] {
        for (int guard = 0; guard < 1000 && image->cmds.executed < int(image->cmds.size()); ++guard)
            client.tick();
    };

    client.open_image(image);
    receive({"img_cmd_count:7:0"});
    paint_own(20, 20);
    add_paint(2, stroke_lines(90, 60));
    paint_own(60, 90);
    client.tick();
    echo();
    replay_all();
    ASSERT_GT(image->cmds.size(), 20u);
    const QString own = picture_digest(image->own_pic());
    const QString other = picture_digest(image->get_user_pic(2, false));
    ASSERT_GT(painted_tiles(image->own_pic()), 0);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        client.close_tab(client.find_tab(image));
        client.tick();
        ASSERT_EQ(image->own_pic(), nullptr);
        client.open_image(image);
        ASSERT_EQ(client.take(), QStringList{"img_cmd_count:7"});
        for (int i = 0; i < 3; ++i)
            client.tick();
        EXPECT_EQ(image->cmds.executed, 0); // nothing is told own or live before the count
        receive({QStringLiteral("img_cmd_count:7:%1").arg(image->cmds.size())});
        client.take(); // the fetch of what is held already; the test's server ignores it
        replay_all();
        EXPECT_EQ(picture_digest(image->own_pic()), own);
        EXPECT_EQ(picture_digest(image->get_user_pic(2, false)), other);
        // The user's lines after the reopening are live and not played again.
        EXPECT_EQ(image->own_logger()->line_count(), 0);
    }
}

TEST_F(ChatReplay, ChatLinesNewestFirstForEveryUser)
{
    debug_capture debug;
    c_chat_tab tab(image, &model);
    image->cmds.boundary = 0;
    image->add_cmd(2, QStringLiteral("m@a&+b"));
    image->add_cmd(1, QStringLiteral("m@mine")); // the local user's live line is shown too
    image->add_cmd(3, QStringLiteral("mes@old head"));
    image->add_cmd(9, QStringLiteral("m@nobody"));
    image->add_cmd(2, QStringLiteral("m@x@y"));
    image->add_cmd(2, QStringLiteral("zz@whatever"));
    replay_all(tab);
    EXPECT_EQ(tab.chat_log, "user3: old head\nuser1: mine\nuser2: a:b\n");
    EXPECT_TRUE(debug.has("user not found:"));
    EXPECT_TRUE(debug.has("image_cmd message error"));
    EXPECT_EQ(image->cmds.executed, 6);
}

// A peer that floods refused lines gets each kind traced at most once a
// second, the next trace telling how many were left out; replay goes on.
TEST_F(ChatReplay, AFloodOfRefusedLinesIsTracedOnceASecondPerKindWithTheCount)
{
    uint32_t t = zk::now_ms() + 10000; // past any trace made before on the real clock
    zk::set_clock_for_test([&] { return t; });
    debug_capture debug;
    c_chat_tab tab(image, &model);
    image->cmds.boundary = 0;
    constexpr int n = 2000;
    auto flood = [&](int second) {
        for (int i = 0; i < n; ++i) {
            add_paint(2, {QStringLiteral("9,%1,%2").arg(second).arg(i)}); // a field short
            add_paint(3, {QStringLiteral("201,%1").arg(i)});              // no such command
        }
        replay_all(tab);
    };
    flood(0);
    t += 1000;
    flood(1);
    EXPECT_EQ(image->cmds.executed, 4 * n);
    EXPECT_EQ(debug.captured, QStringList({"player error:9,0,0", "unknown command:201,0",
                                           QString("player error:9,1,0 (and %1 more)").arg(n - 1),
                                           QString("unknown command:201,0 (and %1 more)").arg(n - 1)}));
}

TEST_F(ChatReplay, PauseStopsCommandsAndSCommands)
{
    c_chat_tab tab(image, &model);
    image->cmds.boundary = 0;
    image->add_cmd(2, QStringLiteral("m@x"));
    image->add_scmd(2, QStringLiteral("p@80,5"));
    EXPECT_FALSE(tab.exec_cmds(true));
    EXPECT_EQ(image->cmds.executed, 0);
    EXPECT_EQ(image->scmds.executed, 0);
    EXPECT_TRUE(tab.exec_cmds(false));
    EXPECT_EQ(image->scmds.executed, 1);
    EXPECT_EQ(image->clear_index(2), 5);
}

TEST_F(ChatReplay, BudgetTakesAtLeastOneCommandPerCall)
{
    c_chat_tab tab(image, &model);
    image->cmds.boundary = 0;
    for (int i = 0; i < 10; ++i) {
        image->add_cmd(2, QStringLiteral("m@%1").arg(i));
        image->add_scmd(2, QStringLiteral("p@80,%1").arg(i));
    }
    uint32_t now = 1000;
    int step = 0;
    zk::set_clock_for_test([&] { return now += step; });

    step = 60; // every reading of the clock is past the budget
    EXPECT_TRUE(tab.exec_cmds(false));
    EXPECT_EQ(image->scmds.executed, 1);
    EXPECT_EQ(image->cmds.executed, 1);

    step = 20; // 50 ms: the clock passes the deadline at the third look
    tab.exec_cmds(false);
    EXPECT_EQ(image->scmds.executed, 4);
    EXPECT_EQ(image->cmds.executed, 4);

    step = 0; // a stopped clock: everything in one call
    tab.exec_cmds(false);
    EXPECT_EQ(image->scmds.executed, 10);
    EXPECT_EQ(image->cmds.executed, 10);
    EXPECT_FALSE(tab.exec_cmds(false));
}

TEST_F(ChatReplay, VideoFramesPerPlayer)
{
    frame_counter rec;
    c_chat_tab tab(image, &model);
    tab.recorder = &rec;
    for (int i = 0; i < 3; ++i)
        add_paint(2, stroke_lines(20 + 10 * i, 20, 2));
    add_paint(3, stroke_lines(60, 60, 2)); // fewer strokes than user 2: still a frame
    add_paint(3, {"21"});                  // an undo ends no stroke: no frame
    replay_all(tab);
    EXPECT_EQ(rec.frames, 4);
}

TEST_F(ChatReplay, MergedPenMovesReplayLikeSingleOnes)
{
    // The same stroke with its moves merged by five (user 2) and one by one (user 3).
    const QStringList stroke = stroke_lines(50, 40, 11);
    QStringList merged;
    for (int i = 0; i < stroke.size();) {
        if (i + 5 < stroke.size() && are_five_pen_moves(stroke.mid(i, 5))) {
            merged << merge_five_pen_moves(stroke.mid(i, 5));
            i += 5;
        } else {
            merged << stroke[i++];
        }
    }
    ASSERT_LT(merged.size(), stroke.size());
    add_paint(2, merged);
    for (const QString& l : stroke)
        image->add_cmd(3, QStringLiteral("p@") + l);
    c_chat_tab tab(image, &model);
    replay_all(tab);
    c_pic* a = image->get_user_pic(2, false);
    c_pic* b = image->get_user_pic(3, false);
    ASSERT_GT(painted_tiles(a), 0);
    for (int i = 0; i < a->layer_count(); ++i)
        for (int ty = 0; ty < a->tiles_y(); ++ty)
            for (int tx = 0; tx < a->tiles_x(); ++tx) {
                const c_tile* ta = a->layer(i)->get_tile(tx, ty);
                const c_tile* tb = b->layer(i)->get_tile(tx, ty);
                ASSERT_EQ(tile_has_data(ta), tile_has_data(tb));
                if (tile_has_data(ta)) {
                    ASSERT_EQ(memcmp(ta->data(), tb->data(), rgba8_tile_bytes), 0);
                }
            }
}

TEST_F(ChatReplay, LogoutKeepsFinishedPaint)
{
    // Two users draw the same stroke; one of them then leaves.
    const QStringList done = stroke_lines(30, 30);
    add_paint(2, done);
    add_paint(3, done);
    image->add_cmd(3, "logout");
    c_chat_tab tab(image, &model);
    replay_all(tab);
    c_pic* p2 = image->get_user_pic(2, false);
    c_pic* p3 = image->get_user_pic(3, false);
    EXPECT_GT(painted_tiles(p3), 0);
    EXPECT_EQ(picture_digest(p3), picture_digest(p2));
}

TEST_F(ChatReplay, LogoutDropsAnUnfinishedStrokeAlikeLiveAndLate)
{
    // User 3 paints a stroke, then its connection is cut in the middle of the
    // next one: the server stores no end, only the logout. After it logs in
    // again it paints on. User 2 paints the finished stroke only.
    const QStringList done = stroke_lines(30, 30);
    QStringList cut = stroke_lines(60, 40, 12);
    const qsizetype begin = cut.indexOf(QStringLiteral("1"));
    ASSERT_GE(begin, 0);
    ASSERT_GT(cut.size(), begin + 5);
    const QStringList settings = cut.mid(0, begin);
    cut = cut.mid(0, begin + 5);
    const QStringList after = stroke_lines(90, 60);
    auto run = [&](bool live) {
        c_chat_model m;
        m.local_user_id = 1;
        for (int id : {1, 2, 3})
            m.update_user(id, "u", true, 7, 0);
        c_chat_image* im = m.update_image(0, 7, 200, 150, "pic", 0);
        for (const QString& l : done + settings)
            im->add_cmd(2, "p@" + l);
        QStringList lines;
        for (const QString& l : done + cut)
            lines << "p@" + l;
        lines << "logout";
        const qsizetype logout_at = lines.size();
        for (const QString& l : after)
            lines << "p@" + l;
        im->cmds.boundary = 0;
        c_chat_tab tab(im, &m);
        std::pair<QString, QString> at_logout;
        auto play_all = [&] {
            for (int guard = 0; guard < 1000 && im->cmds.executed < int(im->cmds.size()); ++guard)
                tab.exec_cmds(false);
        };
        // Live: each line replayed as it arrives, the display refreshed in
        // between; late: everything at once.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            im->add_cmd(3, lines[i]);
            if (live) {
                play_all();
                im->get_user_pic(3, false)->refresh_display();
            }
            if (i + 1 == logout_at) {
                play_all();
                at_logout = {picture_digest(im->get_user_pic(3, false)), picture_digest(im->get_user_pic(2, false))};
            }
        }
        play_all();
        EXPECT_FALSE(im->get_user_pic(3, false)->paint_engine()->is_stroke_open());
        return std::make_pair(at_logout, picture_digest(im->get_user_pic(3, false)));
    };
    const auto live = run(true);
    const auto late = run(false);
    // At the logout the cut stroke is gone: user 3 holds what user 2 holds.
    EXPECT_EQ(live.first.first, live.first.second);
    EXPECT_EQ(late.first.first, late.first.second);
    // And every copy goes on alike.
    EXPECT_EQ(live.second, late.second);
}
