// Connecting: the server text table, the version box, the remembered local
// port, socket errors reported through a box in words (never silent), the
// login name that fits, the login timeout and the refusals (a painter past its
// allowance over a real relay: whole strokes kept, the painter told in words).
#include "chat_fixture.h"
#include "chat/chat_tab.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "platform/clock.h"
#include "protocol/protocol.h"
#include "server/server_fixture.h"

using namespace chat_test;

namespace {

class ChatConnect : public chat_fixture {
protected:
    ChatConnect()
    {
        client.message_box = [this](const QString& title, const QString& text) { boxes << title + "|" + text; };
    }
    QStringList boxes;
};

} // namespace

TEST_F(ChatConnect, ServerTextTable)
{
    using r = c_chat_client::connect_result;
    const struct {
        QString text;
        r result;
        const char* box;
    } rows[] = {
        {"", r::no_server_info, "error|please input server info"},
        {"127.0.0.1:2221", r::no_server_info, "error|please input server info"},
        {"127.0.0.1:2221:21", r::version_error, "error|version error. need version21"},
        {"@" + proto::scramble_text("127.0.0.1:1:20").left(5), r::no_server_info, "error|please input server info"},
    };
    for (const auto& row : rows) {
        boxes.clear();
        EXPECT_EQ(client.connect_to(row.text), row.result) << row.text.toStdString();
        EXPECT_EQ(boxes, QStringList{QString::fromUtf8(row.box)}) << row.text.toStdString();
    }
    EXPECT_EQ(client.port, 2221); // remembered for the local host even when the version is wrong
}

TEST_F(ChatConnect, ConnectionCodeConnectsAndRefusalIsReported)
{
    // A port nobody listens on: a free one, closed again.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    const QString code = "@  " + proto::scramble_text(QString("127.0.0.1:%1:20").arg(port)) + " ";
    EXPECT_EQ(client.connect_to(code), c_chat_client::connect_result::started);
    EXPECT_EQ(client.port, port);
    ASSERT_TRUE(test::wait_until([&] { return !boxes.isEmpty(); }, 5000));
    EXPECT_EQ(boxes[0], "socket error|connection refused");
}

TEST_F(ChatConnect, ConnectsToTheRelayServerAndLogsIn)
{
    Server server;
    server.server_name = "srv";
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    c_chat_client real(&model);
    bool connected = false;
    real.connected = [&] { connected = true; };
    real.login_name = [] { return QStringLiteral("zed"); };
    QString pass;
    real.store_pass = [&](const QString&, const QString& p) { pass = p; };
    real.connect_to(QString("127.0.0.1:%1:20").arg(server.serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return !pass.isEmpty(); }, 5000));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(real.logged_in);
    EXPECT_EQ(real.server_name, "srv");
    EXPECT_NE(model.find_user(model.local_user_id), nullptr);
    EXPECT_EQ(model.find_user(model.local_user_id)->name, "zed");
}

TEST_F(ChatConnect, ALoginTheServerRefusesIsToldOnce)
{
    Server server;
    server.login_burst = 1;
    server.login_interval_ms = 60 * 1000;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString text = QString("127.0.0.1:%1:20").arg(server.serverPort());
    c_chat_client first(&model);
    first.connect_to(text);
    ASSERT_TRUE(test::wait_until([&] { return server.users.size() == 1; }, 5000));

    c_chat_client second(&model); // a second login from the same address, at once
    second.message_box = client.message_box;
    second.connect_to(text);
    ASSERT_TRUE(test::wait_until([&] { return second.logged_in; }, 5000));
    ASSERT_TRUE(test::wait_until([&] { return second.socket()->state() == QAbstractSocket::UnconnectedState; }, 5000));
    ASSERT_TRUE(test::wait_until([&] { return !boxes.isEmpty(); }, 5000));
    test::spin(100); // room for a second box, which must not come
    EXPECT_EQ(boxes, QStringList{"error|too many logins from this address: please try again later"});
    EXPECT_EQ(server.users.size(), 1u);
}

TEST_F(ChatConnect, APainterPastItsAllowanceKeepsNoHalfStrokeAndIsToldInWords)
{
    // A real relay with a small allowance per user; the painter's whole
    // strokes go out as the client sends them, after each stroke ends.
    Server server;
    server.user_store_rate = 100;
    server.user_store_burst = 6000;
    server.stroke_overdraft = 3000;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    test::Client maker(server.serverPort());
    maker.login(QStringLiteral("maker"));
    maker.send("new_image:200:150:pic:0");
    const int id = maker.until(QStringLiteral("new_image:")).last().split(QLatin1Char(':')).value(2).toInt();

    c_chat_client painter(&model);
    painter.message_box = client.message_box;
    painter.login_name = [] { return QStringLiteral("painter"); };
    painter.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    c_chat_image* im = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return painter.logged_in && (im = model.find_image(id)) != nullptr; }));
    c_chat_tab* tab = nullptr;
    painter.tab_opened = [&](c_chat_tab* t) { tab = t; };
    painter.open_image(im);
    ASSERT_TRUE(test::wait_until([&] {
        painter.poll();
        painter.tick();
        return tab && !tab->busy();
    }));
    int strokes = 0;
    while (painter.socket()->state() == QAbstractSocket::ConnectedState && strokes < 200) {
        paint_own(im->own_pic(), 20 + strokes % 100, 30, 12);
        painter.send_paint_cmds(im);
        ++strokes;
        test::spin(5);
    }
    ASSERT_TRUE(test::wait_until([&] { return painter.socket()->state() == QAbstractSocket::UnconnectedState; }));
    test::spin(50);

    // The history holds whole strokes only, and the painter was told in words.
    QStringList kept;
    for (const ImageCmd& c : server.images[0]->cmds)
        if (c.user_id == model.local_user_id)
            kept << QString::fromUtf8(c.text);
    ASSERT_EQ(kept.takeLast(), "logout");
    EXPECT_GT(kept.count("p@1"), 2);
    EXPECT_LT(kept.count("p@1"), strokes);
    EXPECT_EQ(kept.count("p@1"), kept.count("p@2"));
    EXPECT_EQ(kept.last(), "p@2");
    // Every stroke arrived whole: all of them as long as the first.
    std::vector<qsizetype> lengths;
    for (qsizetype i = 0, begin = -1; i < kept.size(); ++i) {
        if (kept[i] == "p@1")
            begin = i;
        else if (kept[i] == "p@2")
            lengths.push_back(i - begin);
    }
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), lengths.front()), qsizetype(lengths.size()));
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].contains("your last drawing or chat was not kept")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("until you log in again")) << boxes[0].toStdString();
}

// A new user from an address that has stored all it may for now is refused at
// the login ("refused:user_quota" right after "hello"): a real relay with a small
// allowance per address and a real client. The box speaks of the login, never
// of drawing that was not kept: nothing was drawn.
TEST_F(ChatConnect, ALoginRefusedForTheAddressAllowanceIsToldAsALoginRefusal)
{
    Server server;
    server.address_store_rate = 1;
    server.address_store_burst = 3000;
    server.stroke_overdraft = 1000;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    test::Client heavy(server.serverPort());
    heavy.login(QStringLiteral("heavy"));
    heavy.send("new_image:8:8:s:0");
    heavy.sync();
    QByteArray strokes;
    for (int k = 0; k < 40; ++k)
        strokes += "i:0:p@1\ni:0:p@8," + QByteArray(300, '7') + "\ni:0:p@2\n";
    heavy.socket.write(strokes);
    ASSERT_EQ(heavy.until("refused:").last(), "refused:user_quota");
    ASSERT_TRUE(heavy.closed());

    c_chat_client late(&model);
    late.message_box = client.message_box;
    bool accepted = false;
    late.login_accepted = [&] { accepted = true; };
    late.login_name = [] { return QStringLiteral("late"); };
    late.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return !boxes.isEmpty(); }));
    ASSERT_TRUE(test::wait_until([&] { return late.socket()->state() == QAbstractSocket::UnconnectedState; }));
    test::spin(50);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(boxes, QStringList{"error|the server takes no login from your address for now: the users of this "
                                 "address have sent more drawing or chat than the server stores for it; please try "
                                 "again later"});
    EXPECT_EQ(server.users.size(), 1u);
}

TEST_F(ChatConnect, ANameTooLongOnceEscapedIsCutSoTheServerTakesIt)
{
    // 200 ":" are 400 characters on the wire: a server drops such a login
    // without a word, so the client sends the part that fits.
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    c_chat_client real(&model);
    real.message_box = client.message_box;
    real.login_name = [] { return QString(200, QLatin1Char(':')); };
    QString pass;
    real.store_pass = [&](const QString&, const QString& p) { pass = p; };
    real.connect_to(QString("127.0.0.1:%1:20").arg(server.serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return !pass.isEmpty(); }, 5000)) << boxes.join('|').toStdString();
    ASSERT_EQ(server.users.size(), 1u);
    EXPECT_EQ(server.users[0]->name, QString("&+").repeated(proto::max_name_length / 2));
    EXPECT_EQ(real.user_name, server.users[0]->name);
    EXPECT_TRUE(boxes.isEmpty());
}

// A connection the server closes: after it took the login a lost link, told
// in words with what the user can do; before, a login that did not come
// through, back on the login page.
TEST_F(ChatConnect, ALostConnectionIsToldInWords)
{
    const struct {
        const char* greeting;
        int failed;
        QString box;
    } rows[] = {
        {"hello:srv\nuser_id:4\n", 0, "connection lost|" + lost_connection_box},
        {"hello:srv\n", 1, "socket error|no connection to the server: The remote host closed the connection"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.greeting);
        QTcpServer fake;
        ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
        c_chat_client real(&model);
        real.message_box = client.message_box;
        int accepted = 0, failed = 0;
        real.login_accepted = [&] { ++accepted; };
        real.login_failed = [&] { ++failed; };
        boxes.clear();
        real.connect_to(QString("127.0.0.1:%1:20").arg(fake.serverPort()));
        EXPECT_TRUE(real.awaiting_login());
        ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
        QTcpSocket* peer = fake.nextPendingConnection();
        peer->write(row.greeting);
        ASSERT_TRUE(test::wait_until([&] { return real.logged_in && accepted == 1 - row.failed; }));
        peer->close();
        ASSERT_TRUE(test::wait_until([&] { return !boxes.isEmpty(); }));
        // The lines before the close were all handled by now: no late acceptance.
        EXPECT_EQ(accepted, 1 - row.failed);
        EXPECT_EQ(boxes, QStringList{row.box});
        EXPECT_EQ(failed, row.failed);
        EXPECT_FALSE(real.awaiting_login());
    }
}

TEST_F(ChatConnect, AServerThatNeverAnswersTheLoginIsToldAndLeft)
{
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    c_chat_client real(&model);
    real.message_box = client.message_box;
    real.login_timeout_ms = 300;
    int connected = 0, failed = 0;
    real.connected = [&] { ++connected; };
    real.login_failed = [&] { ++failed; };
    real.connect_to(QString("127.0.0.1:%1:20").arg(fake.serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* peer = fake.nextPendingConnection();
    peer->write("hello:srv\n"); // greets, and takes the login without an answer
    ASSERT_TRUE(test::wait_until([&] { return failed > 0; }, 10000));
    EXPECT_EQ(connected, 1);
    EXPECT_FALSE(real.logged_in);
    EXPECT_EQ(real.socket()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(test::wait_until([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    test::spin(100);
    EXPECT_EQ(boxes, QStringList{"error|the server did not answer the login within 1 seconds: the connection was "
                                 "closed"});

    // A server that answers in time is kept past the timeout.
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    boxes.clear();
    real.login_timeout_ms = zk_test::deadline_ms(2000); // time for the login on a busy machine
    model.local_user_id = -1;
    QElapsedTimer since_connect;
    since_connect.start();
    real.connect_to(QString("127.0.0.1:%1:20").arg(server.serverPort()));
    ASSERT_TRUE(test::wait_until([&] { return model.local_user_id >= 0 && server.users.size() == 1; }));
    // Until past the time the timeout would have ended the link.
    test::spin(int(real.login_timeout_ms - since_connect.elapsed()) + 500);
    EXPECT_EQ(real.socket()->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
}

TEST_F(ChatConnect, AFullHistoryIsToldAsWhatItIsOnce)
{
    QStringList notices;
    client.notice_box = [&](const QString& title, const QString& text) { notices << title + "|" + text; };
    receive({"hello:srv", "user_id:1", "refused:history_full", "refused:history_full"});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_FALSE(notices[0].contains("closed")) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains("stores no more drawing or chat"));
    EXPECT_TRUE(boxes.isEmpty()); // no lost link: the server may keep the connection

    // A server that closes after it is a lost link like any other.
    emit client.socket()->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("connection lost|The connection to the server was lost ("))
        << boxes[0].toStdString();

    // A refused login is the end of the connection, told once in place of the lost link.
    boxes.clear();
    receive({"hello:srv", "refused:server_full", "refused:server_full"});
    emit client.socket()->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    EXPECT_EQ(boxes, QStringList{"error|the server is full and takes no more users"});
    EXPECT_EQ(notices.size(), 1);
}

// A server that writes its last lines and closes at once, while the reader's
// budget runs out after every line (a busy machine): every line that came is
// handled before the closed connection, so the reason is told first (a full
// history before the lost link) or in place of it (a refused login).
TEST_F(ChatConnect, TheLinesBeforeAClosedConnectionAreToldFirst)
{
    busy_reader_clock busy;
    const struct {
        const char* lines;
        QStringList told;
    } rows[] = {
        {"hello:srv\nuser_id:4\nrefused:history_full\n",
         {"notice|error|the server is full and stores no more drawing or chat: what is drawn or written now is not "
          "kept",
          "connection lost|" + lost_connection_box}},
        {"hello:srv\nrefused:server_full\n", {"error|the server is full and takes no more users"}},
    };
    for (const auto& row : rows)
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(QString::fromLatin1(row.lines).toStdString() + " round " + std::to_string(round));
            QTcpServer fake;
            ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
            c_chat_client real(&model);
            QStringList told;
            real.message_box = [&](const QString& title, const QString& text) { told << title + "|" + text; };
            real.notice_box = [&](const QString& title, const QString& text) {
                told << "notice|" + title + "|" + text;
            };
            real.connect_to(QString("127.0.0.1:%1:20").arg(fake.serverPort()));
            ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
            QTcpSocket* peer = fake.nextPendingConnection();
            // Lines the client passes over, so that the last comes after several reads.
            QByteArray bytes;
            for (int i = 0; i < 6; ++i)
                bytes += "no_such_line\n";
            peer->write(bytes + row.lines);
            peer->flush();
            peer->close();
            ASSERT_TRUE(test::wait_until([&] { return told.size() == row.told.size(); }));
            test::spin(50);
            EXPECT_EQ(told, row.told);
        }
}

// A line among the last ones that fails when handled (its box finds no
// memory) leaves the loss still told, and the next connection's login still
// goes out: nothing of the ended link keeps the client silent.
TEST_F(ChatConnect, ALastLineThatFailsNeitherHidesTheLossNorSilencesTheNextConnection)
{
    // The last lines wait for the closed connection.
    busy_reader_clock busy;
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    c_chat_client real(&model);
    real.login_name = [] { return QStringLiteral("ann"); };
    QStringList told;
    real.message_box = [&](const QString& title, const QString&) { told << title; };
    real.notice_box = [&](const QString&, const QString&) { throw std::bad_alloc(); };
    const QString code = QString("127.0.0.1:%1:20").arg(fake.serverPort());
    real.connect_to(code);
    ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* peer = fake.nextPendingConnection();
    peer->write("no_such_line\nno_such_line\nno_such_line\nhello:srv\nuser_id:4\nrefused:history_full\n");
    peer->flush();
    peer->close();
    ASSERT_TRUE(test::wait_until([&] { return told.contains("connection lost"); }));

    real.connect_to(code);
    ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* again = fake.nextPendingConnection();
    again->write("hello:srv\n");
    QByteArray got;
    EXPECT_TRUE(test::wait_until([&] {
        got += again->readAll();
        return got.contains("login:ann:");
    })) << got.toStdString();
}
