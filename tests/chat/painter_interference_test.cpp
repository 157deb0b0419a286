// The painter's own picture against its replay, with another user's commands
// replayed into the painter's shared image between the painter's operations (as
// a chat client does), all in one process and without timing: the local user's
// picture must come out byte-identical to every other client's copy of it.
#include "chat_fixture.h"

#include "chat/chat_tab.h"
#include "platform/clock.h"
#include "sim/picture_digest.h"
#include "sim/random_painter.h"

using namespace chat_test;

namespace {

// One client: a model, the image "conv" and its open tab.
struct client_side {
    c_chat_model model;
    c_chat_image* image;
    std::unique_ptr<c_chat_tab> tab;
    client_side(int local, int preset)
    {
        model.local_user_id = local;
        for (int id : {1, 2, local})
            model.update_user(id, QStringLiteral("u%1").arg(id), true, 0, 0);
        image = model.update_image(1, 0, 300, 200, "conv", preset);
        image->cmds.boundary = 0;
        tab = std::make_unique<c_chat_tab>(image, &model);
    }
    void replay()
    {
        while (tab->exec_cmds(false)) {
        }
    }
    // At most n commands (the clock runs out after each): a budget that ends mid-stroke.
    void replay_some(int n)
    {
        uint32_t t = 0;
        zk::set_clock_for_test([&] { return t += 1000; });
        for (int i = 0; i < n; ++i)
            tab->exec_cmds(false);
        zk::set_clock_for_test({});
    }
};

// Sends the lines the own picture's logger finished since the last call, as the
// client sends them (five pen moves merged), into the images as the user's commands.
void deliver(c_chat_model& model, c_chat_image* from, int user, std::initializer_list<c_chat_image*> to)
{
    test_client sender(&model);
    sender.send_paint_cmds(from);
    const QString head = QStringLiteral("i:%1:").arg(from->image_id);
    for (const QString& line : sender.sent)
        for (c_chat_image* im : to)
            im->add_cmd(user, line.mid(head.size()));
}

void run(uint32_t seed, int preset, int ops)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed << " preset " << preset);
    client_side one(1, preset);  // user 1 paints here; user 2's commands are replayed here
    client_side two(2, preset);  // user 2 paints here; user 1's commands are replayed here
    client_side late(9, preset); // replays both
    random_painter p1(seed), p2(seed + 7919);
    std::mt19937 turn(seed);
    for (int done = 0; done < ops;) {
        const bool first = turn() % 2 == 0;
        random_painter& p = first ? p1 : p2;
        client_side& c = first ? one : two;
        client_side& other = first ? two : one;
        const int user = first ? 1 : 2;
        if (p.step(c.image->own_pic()) == random_painter::result::done && !p.stroke_open())
            ++done;
        if (!p.stroke_open()) { // lines go out when the stroke has ended, as the client sends them
            deliver(c.model, c.image, user, {other.image, late.image, c.image});
            other.replay_some(int(turn() % 40));
            c.replay_some(int(turn() % 40)); // the own lines are live: skipped
        }
    }
    for (client_side* c : {&one, &two}) {
        random_painter& p = c == &one ? p1 : p2;
        while (p.stroke_open())
            p.step(c->image->own_pic());
    }
    deliver(one.model, one.image, 1, {two.image, late.image, one.image});
    deliver(two.model, two.image, 2, {one.image, late.image, two.image});
    // The painters leave; the server adds their logouts.
    one.image->add_cmd(2, "logout");
    two.image->add_cmd(1, "logout");
    late.image->add_cmd(1, "logout");
    late.image->add_cmd(2, "logout");
    for (client_side* c : {&one, &two, &late})
        c->replay();
    const QString d1 = picture_digest(one.image->own_pic());
    const QString d2 = picture_digest(two.image->own_pic());
    EXPECT_EQ(picture_digest(two.image->get_user_pic(1, false)).toStdString(), d1.toStdString());
    EXPECT_EQ(picture_digest(late.image->get_user_pic(1, false)).toStdString(), d1.toStdString());
    EXPECT_EQ(picture_digest(one.image->get_user_pic(2, false)).toStdString(), d2.toStdString());
    EXPECT_EQ(picture_digest(late.image->get_user_pic(2, false)).toStdString(), d2.toStdString());
}

class PainterInterference : public chat_fixture {};

} // namespace

TEST_F(PainterInterference, OwnPictureEqualsItsReplays)
{
    debug_capture quiet;
    for (uint32_t seed : {1u, 2u})
        run(seed, seed % 2 ? 0 : 3, 60);
}

// ZK_INTERFERENCE_SEEDS=n runs n more seeds, longer.
TEST_F(PainterInterference, ManySeeds)
{
    const int n = qEnvironmentVariableIntValue("ZK_INTERFERENCE_SEEDS");
    if (n <= 0)
        GTEST_SKIP() << "set ZK_INTERFERENCE_SEEDS=n";
    debug_capture quiet;
    for (int s = 1; s <= n; ++s)
        run(uint32_t(s), s % 2 ? 0 : 3, 150);
}
