// Fetching a shared image's commands from a real relay server over TCP: a late
// joiner takes a long history on the opening's count alone, a live viewer keeps
// up with several painting clients on one count poll per round, and the
// server's bound on unsent output holds while a client asks ahead.
#include "chat_fixture.h"

#include <QTcpSocket>

#include <algorithm>
#include <memory>

#include "chat/chat_tab.h"
#include "protocol/messages.h"
#include "server/server.h"
#include "server/server_fixture.h"

using namespace chat_test;

namespace {

// A client core on a real socket that counts the lines it sends by their word.
class counting_client : public c_chat_client {
public:
    explicit counting_client(c_chat_model* model, const QString& name) : c_chat_client(model)
    {
        login_name = [name] { return name; };
        message_box = [this](const QString& t, const QString& s) { boxes << t + "|" + s; };
        notice_box = message_box;
    }
    int sent(const QByteArray& word) const { return int(m_sent.count(word)); }
    QStringList boxes;

protected:
    void write_line(const QByteArray& bytes) override
    {
        m_sent << bytes.left(bytes.indexOf(':') < 0 ? bytes.size() - 1 : bytes.indexOf(':'));
        c_chat_client::write_line(bytes);
    }

private:
    QByteArrayList m_sent;
};

// One client of its own: its model and its core, logged in to the server.
struct peer {
    c_chat_model model;
    counting_client client;
    peer(quint16 port, const QString& name) : client(&model, name)
    {
        client.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(port));
        EXPECT_TRUE(test::wait_until([&] { return client.logged_in && model.local_user_id >= 0; }));
    }
};

class ChatFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        install_paint_engine();
    }

    ChatFetch()
    {
        server.server_name = QStringLiteral("srv");
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }

    // A writer stores `texts` on a new image; its id.
    int store(const QList<QByteArray>& texts)
    {
        writer = std::make_unique<test::Client>(server.serverPort());
        writer->login(QStringLiteral("writer"));
        writer->send("new_image:64:48:long:0");
        const QByteArray id =
            writer->until(QStringLiteral("new_image:")).last().split(QLatin1Char(':')).value(2).toUtf8();
        QByteArray burst;
        for (const QByteArray& t : texts)
            burst += "i:" + id + ":" + t + "\n";
        writer->socket.write(burst);
        writer->sync();
        return id.toInt();
    }

    // The server's history of the image as the texts a client holds.
    QStringList stored(int image) const
    {
        QStringList out;
        for (const auto& c : server.find_image(image)->cmds)
            out << QString::fromUtf8(c.text);
        return out;
    }

    static QStringList held(const c_chat_image& im)
    {
        QStringList out;
        for (const auto& c : im.cmds)
            out << c->to_string();
        return out;
    }

    Server server;
    std::unique_ptr<test::Client> writer;
};

} // namespace

TEST_F(ChatFetch, ALateJoinerTakesALongHistoryOnTheOpeningsCountAlone)
{
    // No count poll: the history arrives window after window as the windows
    // before arrive, so a late joiner fetches as fast as it reads and replays,
    // not one window per poll.
    constexpr int n = 20000;
    QList<QByteArray> texts;
    for (int i = 0; i < n; ++i)
        texts << "m@" + QByteArray::number(i);
    const int id = store(texts);
    peer joiner(server.serverPort(), QStringLiteral("joiner"));
    c_chat_image* im = joiner.model.find_image(id);
    ASSERT_NE(im, nullptr);
    joiner.client.open_image(im);
    EXPECT_TRUE(test::wait_until(
        [&] {
            joiner.client.tick();
            return im->cmds.executed == n;
        },
        60000));
    ASSERT_EQ(im->cmds.size(), size_t(n));
    EXPECT_EQ(held(*im), stored(id));
    EXPECT_EQ(joiner.client.sent("img_cmd_count"), 1);
    EXPECT_EQ(joiner.client.sent("ic"), 0);
    EXPECT_EQ(joiner.client.sent("get_img_cmd"), n / proto::fetch_window);
    EXPECT_TRUE(joiner.client.boxes.isEmpty()) << joiner.client.boxes.join('|').toStdString();
}

TEST_F(ChatFetch, ALiveViewerFollowsSteadyPaintersOnOneCountPollARound)
{
    // Four painting clients send 300 commands each a round, six times what
    // one window holds; a viewer that polls the count once a round, as its
    // timer does, has every command of the round replayed before the next.
    std::vector<std::unique_ptr<peer>> painters;
    for (int p = 0; p < 4; ++p)
        painters.push_back(std::make_unique<peer>(server.serverPort(), QStringLiteral("painter%1").arg(p)));
    peer viewer(server.serverPort(), QStringLiteral("viewer"));
    ASSERT_TRUE(painters[0]->client.request_new_image(64, 48, QStringLiteral("busy"), 0));
    auto image_of = [](peer& p) {
        for (const auto& i : p.model.images)
            if (i->name == QLatin1String("busy"))
                return i.get();
        return static_cast<c_chat_image*>(nullptr);
    };
    ASSERT_TRUE(test::wait_until([&] {
        return image_of(viewer) && std::all_of(painters.begin(), painters.end(), [&](auto& p) { return image_of(*p); });
    }));
    c_chat_image* im = image_of(viewer);
    viewer.client.open_image(im);
    ASSERT_TRUE(test::wait_until([&] { return im->cmds.boundary == 0; }));

    constexpr int rounds = 6, per_round = 300;
    int total = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < per_round; ++k)
            for (auto& p : painters)
                ASSERT_EQ(p->client.send_chat(image_of(*p), QStringLiteral("r%1 k%2").arg(r).arg(k)),
                          c_chat_client::chat_sent::sent);
        total += per_round * int(painters.size());
        ASSERT_TRUE(test::wait_until([&] { return int(server.find_image(im->image_id)->cmds.size()) == total; }));
        const int polls = viewer.client.sent("ic");
        viewer.client.poll();
        EXPECT_TRUE(test::wait_until(
            [&] {
                viewer.client.tick();
                return im->cmds.executed == total;
            },
            20000))
            << "round " << r << ": " << im->cmds.size() << " received, " << im->cmds.executed << " of " << total
            << " replayed";
        EXPECT_EQ(viewer.client.sent("ic"), polls + 1);
    }
    EXPECT_EQ(held(*im), stored(im->image_id));
    EXPECT_EQ(viewer.client.sent("get_img_cmd"), total / proto::fetch_window);
}

TEST_F(ChatFetch, TheServersBoundOnUnsentOutputHoldsWhileAClientAsksAhead)
{
    // Long commands and a small bound on what the server leaves unsent: the
    // windows asked for ahead wait at the server, the client is never dropped
    // as one that does not read, and the history arrives whole.
    server.max_pending_output = 16 * 1024;
    constexpr int n = 2000;
    QList<QByteArray> texts;
    for (int i = 0; i < n; ++i)
        texts << "m@" + QByteArray::number(i) + " " + QByteArray(1000, 'x');
    const int id = store(texts);
    QStringList output;
    QObject::connect(&server, &Server::output, &server, [&](const QString& l) { output << l; });
    peer joiner(server.serverPort(), QStringLiteral("joiner"));
    c_chat_image* im = joiner.model.find_image(id);
    ASSERT_NE(im, nullptr);
    joiner.client.open_image(im);
    qint64 most_unsent = 0;
    EXPECT_TRUE(test::wait_until(
        [&] {
            for (const Connection* c : server.findChildren<Connection*>())
                if (c->socket)
                    most_unsent = std::max(most_unsent, c->socket->bytesToWrite() + c->out.size());
            joiner.client.tick();
            return im->cmds.executed == n;
        },
        60000));
    EXPECT_EQ(held(*im), stored(id));
    EXPECT_TRUE(joiner.client.link_up());
    // One write of a range reply (at most 100 lines) may go past the bound.
    EXPECT_LE(most_unsent, server.max_pending_output + 100 * 1024);
    EXPECT_TRUE(output.filter(QStringLiteral("Client dropped")).isEmpty()) << output.join('|').toStdString();
}
