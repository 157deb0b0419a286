// An image tab's life around its history: painting refused until a reopened
// image's history has replayed, a history whose download the lost link cut
// short, and closing and reopening tabs while the link to the server is down.
#include "chat_fixture.h"
#include "cut_history_server.h"

#include <QTemporaryDir>

#include "chat/chat_tab.h"
#include "platform/clock.h"
#include "server/server_fixture.h"
#include "sim/picture_digest.h"

using namespace chat_test;

namespace {

// The own picture of user 1 as a peer (local user 3) replays the image's commands.
QString replayed_by_a_peer(const c_chat_image& image)
{
    c_chat_model peer;
    peer.local_user_id = 3;
    for (int id : {1, 2, 3})
        peer.update_user(id, QStringLiteral("user%1").arg(id), true, 7, 0);
    c_chat_image* im = peer.update_image(0, 7, image.width, image.height, QStringLiteral("pic"), image.type);
    for (const auto& c : image.cmds)
        im->add_cmd(c->user_id, c->to_string());
    im->cmds.boundary = 0;
    c_chat_tab tab(im, &peer);
    while (tab.exec_cmds(false)) {
    }
    c_pic* p = im->get_user_pic(1, false);
    return p ? picture_digest(p) : QString();
}

class ChatLifecycle : public chat_fixture {
protected:
    ~ChatLifecycle() override { zk::set_clock_for_test({}); }
};

} // namespace

TEST_F(ChatLifecycle, PaintingWaitsUntilTheReopenedHistoryHasReplayed)
{
    // The user's earlier drawing: strokes on three new layers, between a peer's strokes.
    QStringList own_lines;
    {
        c_paint paint;
        c_pic pic(&paint, 0, 200, 150, false);
        pic.setup_layer_preset(0);
        pic.rebuild_layer_tree();
        auto* log = new c_chat_logger;
        pic.paint_mgr()->set_listener(log);
        for (int i = 0; i < 3; ++i) {
            pic.paint_mgr()->new_layer();
            paint_own(&pic, 20 + 30 * i, 30);
        }
        for (int i = 0; i < log->line_count(); ++i)
            own_lines << log->line_at(i);
    }
    QStringList history;
    for (int i = 0; i < own_lines.size(); ++i) {
        history << QStringLiteral("i:7:1:p@") + own_lines[i];
        if (i % 8 == 0)
            for (const QString& l : stroke_lines(10 + i, 90))
                history << QStringLiteral("i:7:2:p@") + l;
    }
    ASSERT_LT(history.size(), 1000);

    client.open_image(image);
    EXPECT_EQ(client.take(), QStringList{"img_cmd_count:7"});
    c_chat_tab* tab = client.find_tab(image);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->busy()); // nothing is known yet
    receive({QStringLiteral("img_cmd_count:7:%1").arg(history.size())});
    client.take();
    receive(history);
    ASSERT_EQ(image->cmds.size(), size_t(history.size()));

    // One command a tick; between them the user tries to paint, to change the
    // layers, to select and to undo: all of it is refused and nothing is recorded.
    uint32_t now = 1000;
    zk::set_clock_for_test([&] { return now += 60; });
    c_pic* own = image->own_pic();
    c_paint_mgr* m = own->paint_mgr();
    int tries = 0;
    while (image->cmds.executed < image->cmds.boundary) {
        EXPECT_TRUE(tab->busy());
        EXPECT_FALSE(client.unreplayed_note(image).isEmpty());
        if (image->cmds.executed % 16 == 5) {
            const int layers = own->layer_count();
            paint_own(own, 100, 100);
            m->new_layer();
            m->set_active_layer(own->layers().front());
            m->exec_special(110); // select all
            m->undo();
            EXPECT_EQ(own->layer_count(), layers);
            EXPECT_FALSE(m->is_painting());
            ++tries;
        }
        client.tick();
    }
    zk::set_clock_for_test({});
    EXPECT_GT(tries, 5);
    EXPECT_EQ(image->own_logger()->line_count(), 0);
    EXPECT_FALSE(tab->busy());
    EXPECT_TRUE(client.unreplayed_note(image).isEmpty());

    // Now the stroke goes on the layer the history left current, as on every peer.
    paint_own(own, 100, 100);
    client.tick();
    QStringList echo;
    for (const QString& line : client.take())
        if (line.startsWith(QLatin1String("i:7:")))
            echo << QStringLiteral("i:7:1:") + line.mid(4);
    ASSERT_FALSE(echo.isEmpty());
    receive({QStringLiteral("img_cmd_count:7:%1").arg(history.size() + echo.size())});
    receive(echo);
    while (image->cmds.executed < int(image->cmds.size()))
        client.tick();
    EXPECT_EQ(picture_digest(own), replayed_by_a_peer(*image));
}

TEST_F(ChatLifecycle, ClosingAndReopeningWithoutALinkLosesNothing)
{
    auto server = std::make_unique<Server>();
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    c_chat_model m;
    c_chat_client real(&m);
    real.login_name = [] { return QStringLiteral("me"); };
    QStringList boxes;
    real.message_box = [&](const QString& t, const QString& s) { boxes << t + "|" + s; };
    real.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(server->serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return real.logged_in && m.find_user(m.local_user_id); }));
    ASSERT_TRUE(real.request_new_image(64, 48, "a", 0));
    ASSERT_TRUE(real.request_new_image(48, 32, "b", 0));
    ASSERT_TRUE(test::wait_until([&] { return real.tabs().size() == 2; }));
    c_chat_image* a = real.tabs()[0]->image();
    c_chat_image* b = real.tabs()[1]->image();

    auto unsent = [](c_chat_image* im) { return im->own_logger()->line_count() - im->own_logger()->sent_count(); };
    // The window's timers; `until` runs them until the condition holds.
    auto until = [&](const std::function<bool()>& done) {
        return test::wait_until([&] {
            real.tick();
            real.poll();
            return done();
        });
    };
    auto replayed = [&](c_chat_image* im) {
        c_chat_tab* t = real.find_tab(im);
        return t && !t->busy() && im->cmds.count == int(im->cmds.size()) && im->cmds.executed == int(im->cmds.size()) &&
               unsent(im) == 0;
    };
    for (c_chat_image* im : {a, b}) {
        real.set_current_tab(real.find_tab(im));
        ASSERT_TRUE(until([&] { return replayed(im); }));
        paint_own(im->own_pic(), 5, 5);
        ASSERT_EQ(real.send_chat(im, QStringLiteral("hi")), c_chat_client::chat_sent::sent);
        ASSERT_TRUE(until([&] { return replayed(im) && im->cmds.size() > 10; }));
    }
    const QString shown_b = picture_digest(b->own_pic());
    // b is closed while the link is up: its pictures go, its commands stay.
    real.close_tab(real.find_tab(b));
    real.tick();
    EXPECT_EQ(b->own_pic(), nullptr);

    server.reset();
    ASSERT_TRUE(test::wait_until([&] { return !real.link_up(); }));
    real.set_current_tab(real.find_tab(a));
    paint_own(a->own_pic(), 30, 20); // painted after the loss: never sent
    const int unsent_a = unsent(a);
    ASSERT_GT(unsent_a, 0);
    const QString shown_a = picture_digest(a->own_pic());

    // Closed and reopened without a link: the same pictures, the unsent
    // stroke and the chat log are there.
    real.close_tab(real.find_tab(a));
    real.tick();
    EXPECT_TRUE(a->pictures_kept);
    real.open_image(a);
    c_chat_tab* tab_a = real.find_tab(a);
    ASSERT_NE(tab_a, nullptr);
    EXPECT_FALSE(tab_a->busy());
    EXPECT_EQ(picture_digest(a->own_pic()), shown_a);
    EXPECT_EQ(unsent(a), unsent_a);
    EXPECT_EQ(tab_a->chat_log, QStringLiteral("me: hi\n"));
    paint_own(a->own_pic(), 40, 10); // painting goes on
    EXPECT_GT(unsent(a), unsent_a);

    // b, reopened without a link, is rebuilt from the commands held.
    real.open_image(b);
    real.set_current_tab(real.find_tab(b));
    ASSERT_TRUE(test::wait_until([&] {
        real.tick();
        return !real.find_tab(b)->busy();
    }));
    EXPECT_EQ(picture_digest(b->own_pic()), shown_b);
    EXPECT_TRUE(real.unreplayed_note(b).isEmpty());

    // Saving writes what is shown.
    QTemporaryDir dir;
    QString why;
    EXPECT_TRUE(real.save_image(dir.filePath("a.psd"), a, &why)) << why.toStdString();
    EXPECT_TRUE(real.unreplayed_note(a).isEmpty());
    EXPECT_GT(QFileInfo(dir.filePath("a.psd")).size(), 0);
}

// The link goes down while two tabs download their histories: the server
// announced 1,000 commands of each image and served 200. Once the lines that
// came are handled, both histories end with what arrived, the own pictures
// are no longer held, and the user paints and saves as after any lost link.
enum class link_end { close, reset };

class ChatHistoryCut : public ChatLifecycle, public ::testing::WithParamInterface<link_end> {};

TEST_P(ChatHistoryCut, EveryTabsHistoryEndsWithWhatArrived)
{
    constexpr int announced = 1000, served = 200;
    cut_history_server server(announced, served);
    // Closed the moment both histories are written, while most of their lines
    // still wait in the client's socket; reset once they were all taken.
    server.close_when_served = GetParam() == link_end::close;
    busy_reader_clock busy;
    c_chat_model m;
    c_chat_client real(&m);
    real.login_name = [] { return QStringLiteral("me"); };
    QStringList boxes;
    real.message_box = [&](const QString& t, const QString& s) { boxes << t + "|" + s; };
    int lost = 0;
    real.link_lost = [&] { ++lost; };
    // The window's timers; `until` runs them until the condition holds.
    const auto until = [&](const std::function<bool()>& done) {
        return test::wait_until(
            [&] {
                real.tick();
                real.poll();
                return done();
            },
            30000);
    };
    real.connect_to(server.address());
    ASSERT_TRUE(until([&] { return m.local_user_id == 1 && m.find_image(8); }));
    std::vector<c_chat_image*> images;
    for (int id : cut_history_server::images) {
        images.push_back(m.find_image(id));
        real.open_image(images.back());
    }
    ASSERT_EQ(real.tabs().size(), 2u);
    if (GetParam() == link_end::reset) {
        ASSERT_TRUE(until([&] {
            return std::all_of(images.begin(), images.end(), [](auto* im) { return im->cmds.size() == served; });
        }));
        server.reset();
    }
    ASSERT_TRUE(until([&] { return lost > 0; }));
    EXPECT_FALSE(real.link_up());
    for (c_chat_image* im : images) {
        SCOPED_TRACE(im->image_id);
        EXPECT_EQ(im->cmds.count, announced);
        EXPECT_EQ(im->cmds.size(), size_t(served));
        EXPECT_EQ(im->cmds.boundary, served);
    }

    QTemporaryDir dir;
    for (c_chat_image* im : images) {
        SCOPED_TRACE(im->image_id);
        c_chat_tab* tab = real.find_tab(im);
        real.set_current_tab(tab);
        ASSERT_TRUE(until([&] { return !tab->busy(); }));
        EXPECT_EQ(im->cmds.executed, served);
        EXPECT_TRUE(real.unreplayed_note(im).isEmpty());
        // The own stroke of the history was rebuilt, and a new one is taken.
        c_pic* own = im->own_pic();
        EXPECT_GT(painted_tiles(own), 0);
        paint_own(own, 20, 20);
        EXPECT_GT(im->own_logger()->line_count(), 0);
        QString why;
        const QString path = dir.filePath(QStringLiteral("%1.psd").arg(im->image_id));
        EXPECT_TRUE(real.save_image(path, im, &why)) << why.toStdString();
        EXPECT_GT(QFileInfo(path).size(), 0);
    }
    EXPECT_EQ(lost, 1);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("connection lost|")) << boxes[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, ChatHistoryCut, ::testing::Values(link_end::close, link_end::reset),
                         [](const auto& row) { return row.param == link_end::close ? "Closed" : "Reset"; });
