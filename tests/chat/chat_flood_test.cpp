// The client's reading under a flooding or hostile server: memory stays bounded
// (socket buffer, line cap, lines not asked for, unreplayed and held commands)
// while a long history served as asked still arrives whole and in order.
#include "chat_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "chat/chat_tab.h"
#include "platform/clock.h"
#include "protocol/messages.h"
#include "server/server.h"
#include "server/server_fixture.h"

using namespace chat_test;

namespace {

class ChatFlood : public chat_fixture {
protected:
    ChatFlood()
    {
        client.notice_box = [this](const QString& title, const QString& text) { boxes << title + "|" + text; };
        for (int i = 0; i < history_length; ++i)
            history << QStringLiteral("m@%1 ").arg(i) + QString(100, QLatin1Char('h'));
    }

    // Answers every fetch window the client sent from `history`; the number of
    // windows answered.
    int serve()
    {
        int windows = 0;
        for (const QString& sent : client.take()) {
            const QStringList f = sent.split(QLatin1Char(':'));
            if (f.size() != 4 || f[0] != "get_img_cmd")
                continue;
            ++windows;
            for (int i = f[2].toInt(); i < f[3].toInt() && i < history.size(); ++i)
                receive({"i:7:2:" + history[i]});
        }
        return windows;
    }

    static constexpr int history_length = 3000;
    // What may be asked for and not yet arrived when a bound is reached; each
    // of this history's commands counts less than 300 bytes.
    static constexpr int asked_ahead = proto::fetch_missing_limit + proto::fetch_window;
    QStringList history;
    QStringList boxes;
};

int lines_starting(const debug_capture& d, const QString& start)
{
    return int(
        std::count_if(d.captured.begin(), d.captured.end(), [&](const QString& l) { return l.startsWith(start); }));
}

} // namespace

TEST_F(ChatFlood, CommandsNotAskedForAreDroppedAndTracedOnce)
{
    debug_capture debug;
    open_and_ask(3);
    for (int i = 0; i < 50; ++i)
        receive({QStringLiteral("i:7:2:m@%1").arg(i), "si:7:2:p@80,1"});
    ASSERT_EQ(image->cmds.size(), 3u);
    EXPECT_EQ(image->cmds[2]->to_string(), "m@2");
    EXPECT_TRUE(image->scmds.empty());
    EXPECT_EQ(lines_starting(debug, "image_cmd not requested:"), 1);
    EXPECT_EQ(lines_starting(debug, "image_scmd not requested:"), 1);

    // What was asked for before the tab closed is still taken after.
    receive({"img_cmd_count:7:5", "img_scmd_count:7:1"});
    client.close_tab(client.find_tab(image));
    client.tick();
    receive({"i:7:2:m@a", "i:7:2:m@b", "i:7:2:m@c", "si:7:2:p@80,1", "si:7:2:p@80,2"});
    EXPECT_EQ(image->cmds.size(), 5u);
    EXPECT_EQ(image->scmds.size(), 1u);
}

TEST_F(ChatFlood, FetchingWaitsForReplayAndALongHistoryStillArrivesWhole)
{
    client.max_unreplayed_bytes = 40 * 1024;
    client.open_image(image);
    c_chat_tab* tab = client.find_tab(image);
    // Without replay the client stops asking once the unreplayed commands
    // pass the bound; what it asked for before still arrives (fewer than 500
    // missing and one more window: at most asked_ahead commands).
    int rounds = 0;
    do
        receive({QStringLiteral("img_cmd_count:7:%1").arg(history_length)});
    while (serve() > 0 && ++rounds < 100);
    EXPECT_GT(image->cmds.size(), 0u);
    EXPECT_LT(image->cmds.size(), size_t(history_length));
    EXPECT_GE(client.unreplayed_bytes(image), client.max_unreplayed_bytes);
    EXPECT_LT(client.unreplayed_bytes(image), client.max_unreplayed_bytes + asked_ahead * 300);

    // With replay the whole history arrives, in order.
    for (rounds = 0; image->cmds.size() < size_t(history_length) && rounds < 1000; ++rounds) {
        receive({QStringLiteral("img_cmd_count:7:%1").arg(history_length)});
        serve();
        while (tab->exec_cmds(false)) {
        }
    }
    ASSERT_EQ(image->cmds.size(), size_t(history_length));
    for (int i = 0; i < history_length; ++i)
        ASSERT_EQ(image->cmds[size_t(i)]->to_string(), history[i]) << i;
    EXPECT_EQ(client.unreplayed_bytes(image), 0);
    EXPECT_TRUE(boxes.isEmpty());

    // A closed and reopened tab replays from the start: all is unreplayed again.
    client.close_tab(tab);
    client.tick();
    EXPECT_EQ(client.unreplayed_bytes(image), client.held_bytes());
}

TEST_F(ChatFlood, HeldCommandsAreBoundedAndTheUserIsToldOnce)
{
    client.max_held_bytes = 100 * 1024;
    client.open_image(image);
    c_chat_tab* tab = client.find_tab(image);
    for (int round = 0; round < 100; ++round) {
        receive({QStringLiteral("img_cmd_count:7:%1").arg(history_length), "img_scmd_count:7:5"});
        serve();
        while (tab->exec_cmds(false)) {
        }
    }
    EXPECT_LT(image->cmds.size(), size_t(history_length));
    EXPECT_GE(client.held_bytes(), client.max_held_bytes);
    EXPECT_LT(client.held_bytes(), client.max_held_bytes + asked_ahead * 300);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("error|"));
}

TEST_F(ChatFlood, AFloodingServerWaitsForTheClient)
{
    // A server that sends pass lines as fast as it can to a client that takes
    // a while over each: the client's socket holds no more than its buffer,
    // the rest waits at the server.
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    c_chat_client real(&model);
    int passes = 0;
    real.store_pass = [&](const QString&, const QString&) {
        ++passes;
        QThread::usleep(200);
    };
    real.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(fake.serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* peer = fake.nextPendingConnection();
    const QByteArray flood = QByteArray("pass:0123456789abcdef\n").repeated(2 * 1024 * 1024); // 44 MiB
    peer->write(flood);
    qint64 most_buffered = 0;
    QObject::connect(real.socket(), &QTcpSocket::readyRead,
                     [&] { most_buffered = std::max(most_buffered, real.socket()->bytesAvailable()); });
    // The window's timers read too (every 50 ms at most).
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { real.poll(); });
    tick.start(50);
    test::wait_until([&] { return passes > 2000; }, 10000);
    EXPECT_GT(passes, 2000);
    EXPECT_LE(most_buffered, c_chat_client::socket_buffer_bytes);
    EXPECT_GT(peer->bytesToWrite(), 0); // the server waits
    EXPECT_LE(real.socket()->bytesAvailable(), c_chat_client::socket_buffer_bytes);
}

TEST_F(ChatFlood, ALateJoinerGetsALongHistoryWholeOverTheRelay)
{
    // 100,000 commands stored at a real relay server before a second client
    // opens the image; its fetching is paced by a small unreplayed bound and
    // still ends with every command, in the server's order.
    Server server;
    server.server_name = QStringLiteral("srv");
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    test::Client writer(server.serverPort());
    writer.login(QStringLiteral("writer"));
    writer.send("new_image:64:48:long:0");
    const QStringList made = writer.until(QStringLiteral("new_image:"));
    const QByteArray id = made.last().split(QLatin1Char(':')).value(2).toUtf8();
    constexpr int n = 100000;
    QByteArray burst;
    for (int i = 0; i < n; ++i)
        burst += "i:" + id + ":m@" + QByteArray::number(i) + "\n";
    writer.socket.write(burst);
    writer.sync();

    c_chat_client joiner(&model);
    joiner.max_unreplayed_bytes = 64 * 1024;
    joiner.login_name = [] { return QStringLiteral("joiner"); };
    joiner.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    c_chat_image* im = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return joiner.logged_in && (im = model.find_image(id.toInt())) != nullptr; }));
    int shown = 0;
    joiner.tab_opened = [&](c_chat_tab* t) { t->add_log_text = [&](const QString&) { ++shown; }; };
    joiner.open_image(im);
    qint64 most_unreplayed = 0;
    test::wait_until(
        [&] {
            joiner.poll();
            joiner.tick();
            most_unreplayed = std::max(most_unreplayed, joiner.unreplayed_bytes(im));
            return im->cmds.executed == n;
        },
        60000);
    ASSERT_EQ(im->cmds.size(), size_t(n));
    EXPECT_EQ(im->cmds.executed, n);
    EXPECT_EQ(shown, n);
    for (int i = 0; i < n; i += 997)
        ASSERT_EQ(im->cmds[size_t(i)]->to_string(), QStringLiteral("m@%1").arg(i));
    EXPECT_EQ(im->cmds.back()->to_string(), QStringLiteral("m@%1").arg(n - 1));
    EXPECT_LT(most_unreplayed, joiner.max_unreplayed_bytes + 700 * 200);
}

TEST_F(ChatFlood, LinesTheClientCannotUseAreTracedAtMostOnceASecondWithTheCountLeftOut)
{
    // Unknown commands, wrong field counts and lines for unknown images: a
    // server that sends them without end gets one trace a second per kind.
    debug_capture debug;
    const struct {
        const char* line;
        const char* trace;
    } kinds[] = {
        {"bogus:%1", "unknown command:"},
        {"user_info:%1", "user_info error"},
        {"i:999:2:m@%1", "image_cmd image not found error:"},
        {"img_cmd_count:999:%1", "img_cmd_count image not found error:"},
    };
    const uint32_t start = zk::now_ms();
    constexpr int n = 20000;
    for (const auto& k : kinds)
        for (int i = 0; i < n; ++i)
            receive({QString::fromLatin1(k.line).arg(i)});
    const int seconds = int((zk::now_ms() - start) / 1000);
    for (const auto& k : kinds) {
        const int traced = lines_starting(debug, k.trace);
        EXPECT_GE(traced, 1) << k.trace;
        EXPECT_LE(traced, seconds + 2) << k.trace;
    }
    EXPECT_LE(debug.captured.size(), 4 * (seconds + 2) + 10);

    // The next trace of a kind tells how many were left out.
    const uint32_t later = zk::now_ms() + 1100;
    ASSERT_TRUE(test::wait_until([&] { return zk::deadline_passed(zk::now_ms(), later); }, 5000));
    receive({"bogus:last"});
    const QString last = debug.captured.last();
    EXPECT_TRUE(last.startsWith("unknown command: bogus:last (and ")) << last.toStdString();
    EXPECT_TRUE(last.endsWith(" more)")) << last.toStdString();
}

TEST_F(ChatFlood, ALateJoinerGetsAllTheHistoryAServerCanHold)
{
    // A relay server filled to its history bound (long chat texts, whose
    // count at the client is nearly twice the server's, and short commands)
    // hands all of it to a client with the bound it has for such a server.
    EXPECT_EQ(Server().max_history_bytes, c_chat_client::server_history_bytes);
    Server server;
    server.max_history_bytes = 512 * 1024;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    test::Client writer(server.serverPort());
    writer.login(QStringLiteral("writer"));
    writer.send("new_image:64:48:full:0");
    const QStringList made = writer.until(QStringLiteral("new_image:"));
    const QByteArray id = made.last().split(QLatin1Char(':')).value(2).toUtf8();
    QByteArray burst;
    for (int i = 0; burst.size() < 2 * server.max_history_bytes; ++i)
        burst += "i:" + id + (i % 2 ? ":m@" + QByteArray(3000, 'a') : ":p@9,1,2,3") + "\n";
    writer.socket.write(burst);
    ASSERT_TRUE(writer.closed()); // refused: the history is full
    const ImageInfo* stored = server.find_image(id.toInt());
    ASSERT_NE(stored, nullptr);
    const size_t n = stored->cmds.size();
    ASSERT_GT(n, 100u);
    ASSERT_GT(server.history_bytes + Server::cmd_cost(QByteArray(3002, 'm')), server.max_history_bytes);

    c_chat_client joiner(&model);
    joiner.max_held_bytes = c_chat_client::held_bound(server.max_history_bytes);
    joiner.notice_box = client.notice_box;
    joiner.login_name = [] { return QStringLiteral("joiner"); };
    joiner.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    c_chat_image* im = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return joiner.logged_in && (im = model.find_image(id.toInt())) != nullptr; }));
    joiner.open_image(im);
    test::wait_until(
        [&] {
            joiner.poll();
            joiner.tick();
            return im->cmds.size() == n;
        },
        30000);
    EXPECT_EQ(im->cmds.size(), n);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    // Counted as this client counts, the history is more than the server's bound.
    EXPECT_GT(joiner.held_bytes(), server.max_history_bytes);
}
