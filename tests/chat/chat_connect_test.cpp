// Connecting: the server text table, the version box, the remembered local
// port, and socket errors reported through a box (never silent).
#include "chat_fixture.h"

#include <QTcpServer>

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
    test::spin(100);
    EXPECT_EQ(boxes, QStringList{"error|too many logins from this address: please try again later"});
    EXPECT_EQ(server.users.size(), 1u);
}
