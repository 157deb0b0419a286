#include "server_fixture.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using test::Client;
using test::DebugCapture;
using test::ServerTest;
using test::wait_until;

namespace {

QStringList texts(const ImageInfo& image, bool scmds = false)
{
    QStringList out;
    for (const ImageCmd& c : image.stream(scmds))
        out << QString::number(c.user_id) + ":" + c.text;
    return out;
}

} // namespace

TEST_F(ServerTest, LoginRepliesInOrder)
{
    auto alice = logged_in("alice");
    alice->send("new_image:320:240:pic:3");
    EXPECT_EQ(alice->next(), "new_image:0:0:320:240:pic:3");
    EXPECT_EQ(alice->next(), "image_info:0:0:320:240:pic:3");

    auto bob = client();
    const QStringList reply = bob->login("bob");
    EXPECT_EQ(bob->hello, "hello:test");
    ASSERT_EQ(reply.size(), 7) << reply.join("\n").toStdString();
    EXPECT_EQ(reply[0], "user_id:1");
    EXPECT_TRUE(QRegularExpression("^pass:[0-9a-f]{32}$").match(reply[1]).hasMatch()) << reply[1].toStdString();
    EXPECT_EQ(reply[2], "user_info:0:alice:1:-1:0");
    EXPECT_EQ(reply[3], "user_info:1:bob:1:-1:0");
    EXPECT_EQ(reply[4], "image_info:0:0:320:240:pic:3");
    EXPECT_EQ(reply[5], "user_info:1:bob:1:-1:0");
    EXPECT_EQ(reply[6], "max_image_size:1600:1600");
    EXPECT_EQ(alice->next(), "user_info:1:bob:1:-1:0");

    // The output log names users but never shows a pass.
    EXPECT_TRUE(output.contains("login:bob"));
    for (const QString& l : output)
        EXPECT_FALSE(l.contains(bob->pass_issued) || l.contains(alice->pass_issued)) << l.toStdString();
}

TEST_F(ServerTest, ReloginNeedsTheLastPassOfAnOfflineUser)
{
    auto first = logged_in("alice");
    ASSERT_EQ(first->id, 0);
    const QString pass = first->pass_issued;

    // While the first is logged in, its name and pass make a new user.
    auto second = client();
    second->login("alice", pass);
    EXPECT_EQ(second->id, 1);
    EXPECT_NE(second->pass_issued, pass);

    first->socket.disconnectFromHost();
    EXPECT_EQ(second->next(), "user_info:0:alice:0:-1:0");

    auto third = client();
    third->login("alice", pass);
    EXPECT_EQ(third->id, 0);
    EXPECT_NE(third->pass_issued, pass);
    EXPECT_TRUE(output.contains("re-login:alice"));

    // A pass is good for the next login only.
    third->socket.disconnectFromHost();
    ASSERT_TRUE(wait_until([&] { return !server->users[0]->logged_in; }));
    auto fourth = client();
    fourth->login("alice", pass);
    EXPECT_EQ(fourth->id, 2);
    EXPECT_EQ(server->next_user_id, 3);
}

TEST_F(ServerTest, CommandsRangesAndClearCommands)
{
    auto alice = logged_in("alice");
    alice->send("new_image:100:100::0");
    EXPECT_EQ(alice->next(), "new_image:0:0:100:100:image0:0");
    alice->next();
    for (int i = 0; i < 5; ++i)
        alice->send("i:0:p@9," + QByteArray::number(i));
    alice->send("i:0:p@80");
    alice->send("i:0:p@80,1");
    alice->send("i:0:m@a&+b");
    alice->send("ic:0");
    EXPECT_EQ(alice->sync(), QStringList{"img_cmd_count:0:8"});

    alice->send("sic:0");
    alice->send("get_img_scmd:0:0:10");
    EXPECT_EQ(alice->sync(), (QStringList{"img_scmd_count:0:1", "si:0:0:p@80,5"}));

    // "to" beyond the end is cut; a negative "from" starts at 0.
    alice->send("get_img_cmd:0:6:1000");
    alice->send("get_img_cmd:0:-3:2");
    EXPECT_EQ(alice->sync(), (QStringList{"i:0:0:p@80,1", "i:0:0:m@a&+b", "i:0:0:p@9,0", "i:0:0:p@9,1"}));
    const UserInfo& u = *server->users[0];
    EXPECT_EQ(u.num_send, 2);
    EXPECT_EQ(u.num_paint, 8);

    // From at the end: no line, but the user's record moves on.
    alice->send("get_img_cmd:0:8:20");
    EXPECT_TRUE(alice->sync().isEmpty());
    EXPECT_EQ(u.num_send, 8);
    EXPECT_EQ(u.image_id, 0);

    // Unknown images get no reply; "ec" is stored.
    alice->send("ic:9");
    alice->send("get_img_cmd:9:0:1");
    alice->send("ec:0:5:4");
    EXPECT_TRUE(alice->sync().isEmpty());
    EXPECT_EQ(u.num_recv, 5);
    EXPECT_EQ(u.num_exec, 4);
}

TEST_F(ServerTest, FramingOverTheWire)
{
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:a:0");
    alice->sync();
    DebugCapture debug;
    struct Case {
        QByteArray sent;
        QStringList replies;
    } cases[] = {
        {"ic:0\r", {"img_cmd_count:0:0"}},
        {" \t ic:0 \t", {"img_cmd_count:0:0"}},
        {"ic:0:", {}},              // three fields
        {"ic", {}},                 // one field
        {"IC:0", {}},               // words are case-sensitive
        {"i:0:p@1:x", {}},          // four fields: dropped
        {"i:0:", {}},               // an empty text is a command
        {"i:0:m@trailing  \r", {}}, // trailing blanks are lost
        {"ec:0:1", {}},
        {"get_img_cmd:0:0:9", {"i:0:0:", "i:0:0:m@trailing"}},
    };
    for (const Case& c : cases) {
        alice->send(c.sent);
        EXPECT_EQ(alice->sync(), c.replies) << c.sent.toStdString();
    }
    EXPECT_TRUE(debug.has("img_cmd_count error: ic:0:"));
    EXPECT_TRUE(debug.has("unknown command error: IC:0"));
    alice->send("ic:x"); // not a number: image 0
    EXPECT_EQ(alice->sync(), QStringList{"img_cmd_count:0:2"});
}

TEST_F(ServerTest, DebugTextsOfDroppedLines)
{
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:a:0");
    alice->sync();
    DebugCapture debug;
    struct Case {
        QByteArray sent;
        QStringList debug; // nothing: dropped silently
    } cases[] = {
        {"ic:9", {"img_cmd_count image not found error: ic:9"}},
        {"sic:9", {"img_cmd_count image not found error: sic:9"}},
        {"i:9:p@1", {"add_img_cmd image not found error i:9:p@1"}},
        {"get_img_cmd:9:0:1", {"get_img_cmd image not found error get_img_cmd:9:0:1"}},
        {"get_img_scmd:9:0:1", {"get_img_scmd image not found error get_img_scmd:9:0:1"}},
        {"spi:9:x", {}},
        {"sic", {"img_cmd_count error: sic"}},
        {"img_cmd_count:0:1", {"img_cmd_count error: img_cmd_count:0:1"}},
        {"new_image:1:1:x", {"new_image error: new_image:1:1:x"}},
        {"login:x", {"login error"}},
        {"login:x:", {"login error: already logged in"}},
        {"bogus:1", {"unknown command error: bogus:1"}},
        {"", {"unknown command error: "}},
        {"ec:1", {}},
        {"get_img_cmd:0:1", {}},
        {"i:0", {}},
        {"spi:0", {}},
    };
    for (const Case& c : cases) {
        debug.captured.clear();
        alice->send(c.sent);
        EXPECT_TRUE(alice->sync().isEmpty()) << c.sent.toStdString();
        EXPECT_EQ(debug.captured, c.debug) << c.sent.toStdString();
    }
    EXPECT_TRUE(server->images[0]->cmds.empty());
    EXPECT_EQ(output.value(0), "New client from:127.0.0.1");
    EXPECT_EQ(output.value(1), "login:alice");
    EXPECT_EQ(output.value(2), "new_image:10:10:a:0");
}

TEST_F(ServerTest, RangeRepliesGoOutInWritesOfAHundredLines)
{
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:x:0");
    alice->next();
    alice->next();
    UserInfo& u = *server->users[0];
    for (int i = 0; i < 250; ++i)
        server->add_img_cmd(u, *server->images[0], "p@9," + QByteArray::number(i));
    // The lines of each write to the socket.
    QList<qsizetype> writes;
    u.socket->sink = [&](const QByteArray& bytes) { writes << bytes.count('\n'); };
    alice->send("get_img_cmd:0:0:300");
    const QStringList lines = alice->sync();
    ASSERT_EQ(lines.size(), 250);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(lines[i], "i:0:0:p@9," + QString::number(i));
    EXPECT_EQ(writes, (QList<qsizetype>{100, 100, 50, 1})); // and the sync reply
}

TEST_F(ServerTest, NewImageIsCheckedAndNamed)
{
    server->max_image_width = 800;
    server->max_image_height = 600;
    DebugCapture debug;
    auto alice = logged_in("alice");
    auto bob = logged_in("bob");
    alice->next(); // bob's login broadcast
    for (const char* bad : {"new_image:0:10:a:0", "new_image:10:0:a:0", "new_image:801:10:a:0", "new_image:10:601:a:0",
                            "new_image:10:10:a:1", "new_image:-5:10:a:0", "new_image:10:10:a:0:extra"})
        alice->send(bad);
    EXPECT_TRUE(alice->sync().isEmpty());
    EXPECT_TRUE(server->images.empty());
    EXPECT_TRUE(debug.has("new_image error:"));

    alice->send("new_image:800:600:a:3");
    alice->send("new_image:1:1:b:0");
    alice->send("new_image:1:1::0");
    EXPECT_EQ(alice->sync(),
              (QStringList{"new_image:0:0:800:600:a:3", "image_info:0:0:800:600:a:3", "new_image:0:1:1:1:b:0",
                           "image_info:0:1:1:1:b:0", "new_image:0:2:1:1:image2:0", "image_info:0:2:1:1:image2:0"}));
    EXPECT_EQ(bob->sync(),
              (QStringList{"image_info:0:0:800:600:a:3", "image_info:0:1:1:1:b:0", "image_info:0:2:1:1:image2:0"}));
}

TEST_F(ServerTest, DisconnectLogsOutEverywhere)
{
    auto alice = logged_in("alice");
    auto bob = logged_in("bob");
    alice->next();
    alice->send("new_image:10:10:a:0");
    alice->send("new_image:10:10:b:0");
    alice->sync();
    bob->sync();
    bob->send("i:1:m@hi");
    bob->sync();
    bob->socket.disconnectFromHost();
    EXPECT_EQ(alice->next(), "user_info:1:bob:0:-1:0");
    EXPECT_EQ(texts(*server->images[0]), QStringList{"1:logout"});
    EXPECT_EQ(texts(*server->images[1]), (QStringList{"1:m@hi", "1:logout"}));
    EXPECT_FALSE(server->users[1]->online);
    EXPECT_TRUE(output.contains("Client disconnected:127.0.0.1 bob"));
    // The closed connection is released.
    EXPECT_TRUE(wait_until([&] { return server->findChildren<Connection*>().size() == 1; }));
    EXPECT_EQ(server->users[1]->socket, nullptr);
}

TEST_F(ServerTest, NgUsersStoreNothing)
{
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:a:0");
    alice->sync();
    auto bob = logged_in("bob");
    alice->next();
    server->users[1]->ng = true;
    bob->send("i:0:p@1");
    bob->send("i:0:p@80");
    bob->send("spi:0:x");
    bob->send("new_image:10:10:b:0");
    EXPECT_TRUE(bob->sync().isEmpty());
    bob->socket.disconnectFromHost();
    EXPECT_EQ(alice->next(), "user_info:1:bob:0:-1:0");
    EXPECT_TRUE(server->images[0]->cmds.empty());
    EXPECT_TRUE(server->images[0]->scmds.empty());
    EXPECT_EQ(server->images.size(), 1u);
    alice->send("spi:0:x");
    alice->send("sic:0");
    EXPECT_EQ(alice->sync(), QStringList{"img_scmd_count:0:1"});
}

TEST_F(ServerTest, RequestsBeforeLoginAndSecondLoginsAreIgnored)
{
    DebugCapture debug;
    auto c = client();
    for (const char* l : {"user_list", "image_list", "new_image:10:10:a:0", "i:0:x", "ec:1:2:3", "ic:0"})
        c->send(l);
    c->send("login:alice"); // too few fields
    c->send("bogus:1");
    c->send("");
    const QStringList reply = c->login("alice");
    EXPECT_EQ(c->hello, "hello:test");
    ASSERT_FALSE(reply.isEmpty());
    EXPECT_EQ(reply[0], "user_id:0");
    EXPECT_TRUE(server->images.empty());
    // Nothing a connection sends is traced before it has logged in.
    EXPECT_FALSE(debug.has("login error"));
    EXPECT_FALSE(debug.has("unknown command error"));

    c->send("login:mallory:");
    EXPECT_TRUE(c->sync().isEmpty());
    EXPECT_EQ(server->users.size(), 1u);
    EXPECT_EQ(server->users[0]->name, "alice");

    // A connection that never logged in leaves without a trace.
    auto quiet = client();
    quiet->next();
    quiet->socket.disconnectFromHost();
    EXPECT_TRUE(wait_until([&] { return server->findChildren<Connection*>().size() == 1; }));
    // Fields after the pass are ignored.
    auto bob = client();
    EXPECT_EQ(bob->login("bob", ":extra:fields").value(0), "user_id:1");
    EXPECT_EQ(c->sync(), QStringList{"user_info:1:bob:1:-1:0"});
}

TEST_F(ServerTest, NamesAreCappedAndCarryNoLineBreaks)
{
    auto c = client();
    c->next();
    c->send("login:" + QByteArray(proto::max_name_length + 1, 'n') + ":");
    c->send("login:a\rb\x0b"
            "c:");
    c->until("max_image_size:");
    ASSERT_EQ(server->users.size(), 1u);
    EXPECT_EQ(server->users[0]->name, "a b c");
    c->send("new_image:10:10:" + QByteArray(proto::max_name_length + 1, 'x') + ":0");
    c->send("new_image:10:10:x\ry:0");
    EXPECT_EQ(c->sync().value(0), "new_image:0:0:10:10:x y:0");
    EXPECT_EQ(server->images.size(), 1u);

    server->server_name = "two\nlines";
    auto d = client();
    EXPECT_EQ(d->next(), "hello:two lines");
}

TEST_F(ServerTest, OverlongLineIsDiscardedAndTheConnectionStays)
{
    auto alice = logged_in("alice");
    auto bad = logged_in("bad");
    alice->next();
    DebugCapture debug;
    // Sent in pieces, without its end for a while: the server holds no more
    // than a line cap and a read of it.
    const QByteArray huge(4 * proto::max_line_bytes, 'x');
    bad->socket.write(huge);
    EXPECT_TRUE(wait_until([&] { return debug.has("line too long error"); }));
    const Connection* conn = server->users[1]->socket;
    ASSERT_NE(conn, nullptr);
    EXPECT_LE(conn->buffer.pending(), proto::max_line_bytes + 16 * 1024);
    bad->socket.write(huge + "\nuser_list\n");
    EXPECT_EQ(bad->sync().size(), 2); // the two users: the line after it is read
    EXPECT_EQ(debug.captured.filter("line too long error").size(), 1);
    EXPECT_TRUE(server->users[1]->online);
    alice->send("user_list");
    EXPECT_EQ(alice->sync().size(), 2); // no logout was broadcast

    // A complete over-long line the same way. (Before the login a line
    // longer than a login line closes the connection: see
    // ConnectionsWithoutLoginHoldLittleAndAreBoundedPerAddress.)
    bad->send(QByteArray(proto::max_line_bytes + 1, 'y'));
    bad->send("ic:0");
    EXPECT_TRUE(bad->sync().isEmpty());
    EXPECT_EQ(debug.captured.filter("line too long error").size(), 2);
    auto late = client(); // login() reads its greeting
    late->send(QByteArray(server->login_line_bytes, 'z'));
    EXPECT_EQ(late->login("late").value(0), "user_id:2");
    EXPECT_EQ(debug.captured.filter("line too long error").size(), 2);

    // A line that arrives in pieces is handled once it is complete.
    alice->socket.write("user_");
    ASSERT_TRUE(wait_until([&] { return server->users[0]->socket->buffer.pending() == 5; }));
    alice->socket.write("list\n");
    EXPECT_EQ(alice->sync().size(), 4); // three users, and late's login broadcast

    // A line of exactly the cap is still a line. Texts are capped so that the
    // line relaying them fits the cap too: a longer text is refused, the
    // connection stays.
    alice->send("new_image:10:10:a:0");
    alice->sync();
    const QByteArray text(proto::max_text_bytes, 'y');
    const QByteArray head = "i:0:";
    alice->send(QByteArray(proto::max_line_bytes - head.size() - text.size(), ' ') + head + text);
    alice->send(head + text + "y");
    alice->send(head + QByteArray(proto::max_text_bytes / 3 + 1, '\xff')); // each becomes 3 bytes
    alice->send("ic:0");
    EXPECT_EQ(alice->sync(), QStringList{"img_cmd_count:0:1"});
    alice->send("get_img_cmd:0:0:1");
    const QStringList relayed = alice->sync();
    ASSERT_EQ(relayed.size(), 1);
    EXPECT_LE(relayed[0].toUtf8().size(), proto::max_line_bytes);
    EXPECT_TRUE(relayed[0].endsWith(text));
}

TEST_F(ServerTest, NothingIsTracedBeforeLogin)
{
    DebugCapture debug;
    auto c = client();
    c->next();
    c->send("bogus:\x1b]0;owned\x07");
    c->send("login");
    c->send("login:" + QByteArray(proto::max_name_length + 1, 'n') + ":");
    c->send("ic:0");
    c->send(QByteArray(server->login_line_bytes, 'x'));
    c->send("login:alice:");
    c->until("max_image_size:");
    EXPECT_EQ(debug.captured, QStringList{"login: alice"});
}

TEST_F(ServerTest, TracedPeerTextIsCutEscapedAndRateLimited)
{
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    server->max_traces = 5;
    server->trace_window_ms = 1000;
    auto alice = logged_in("alice");
    DebugCapture debug;
    // Terminal escape sequences and a flood of text reach the trace only as
    // visible escapes, cut short.
    alice->send("bogus:\x1b[2J\x1b]0;owned\x07\\:" + QByteArray(5000, 'z'));
    alice->sync();
    ASSERT_EQ(debug.captured.size(), 1);
    const QString traced = debug.captured[0];
    EXPECT_TRUE(traced.startsWith("unknown command error: bogus:\\x1b[2J\\x1b]0;owned\\x07\\\\:zzz"))
        << traced.toStdString();
    EXPECT_TRUE(traced.endsWith("...(5022 bytes)")) << traced.toStdString();
    EXPECT_LT(traced.size(), 250);
    for (QChar ch : traced)
        EXPECT_GE(ch.unicode(), 0x20);

    // At most max_traces per window; the rest are counted and reported once
    // the next window opens.
    for (int i = 0; i < 100; ++i)
        alice->send("bogus:" + QByteArray::number(i));
    alice->sync();
    // Four: the login's own trace took one of the five.
    EXPECT_EQ(debug.captured.filter("unknown command error").size(), 4);
    now += server->trace_window_ms;
    alice->send("bogus:late");
    alice->sync();
    EXPECT_TRUE(debug.has("traces suppressed: 97 127.0.0.1")) << debug.captured.join("\n").toStdString();
    EXPECT_TRUE(debug.has("unknown command error: bogus:late"));

    // Another connection has an allowance of its own.
    auto bob = logged_in("bob");
    bob->send("bogus:bob");
    bob->sync();
    EXPECT_TRUE(debug.has("unknown command error: bogus:bob"));
}

TEST_F(ServerTest, ConnectionsWithoutLoginAreClosedAfterTheTimeout)
{
    server->login_timeout_ms = 200;
    // Logged in at once (in-process) before the idle one connects: its
    // timeout passes first and leaves it alone.
    QByteArray got;
    const QPointer<Connection> alice = server->open_local([&got](const QByteArray& b) { got += b; }, "a");
    server->feed(alice, "login:alice:\n");
    auto idle = client();
    idle->next();
    EXPECT_TRUE(idle->closed());
    EXPECT_TRUE(output.contains("Client dropped:127.0.0.1 (no login in time)"));
    ASSERT_TRUE(alice && !alice->closed);
    got.clear();
    server->feed(alice, "user_list\n");
    EXPECT_EQ(got, "user_info:0:alice:1:-1:0\n");
    EXPECT_TRUE(wait_until([&] { return server->findChildren<Connection*>().size() == 1; }));
}

TEST_F(ServerTest, UnreadRepliesPauseReadingUntilTheyDrain)
{
    server->max_pending_output = 4096;
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:a:0");
    alice->sync();
    UserInfo& u = *server->users[0];
    for (int i = 0; i < 2000; ++i)
        server->add_img_cmd(u, *server->images[0], "p@9,100,200,300");
    for (int r = 0; r < 20; ++r)
        alice->send("get_img_cmd:0:0:2000");
    alice->send("ic:0");
    int lines = 0;
    for (QString l = alice->next(); l.startsWith("i:"); l = alice->next())
        ++lines;
    EXPECT_EQ(lines, 20 * 2000);
}

TEST_F(ServerTest, StoredDataIsCappedAndRefusedClientsAreToldAndClosed)
{
    auto alice = logged_in("alice");
    auto carol = logged_in("carol");
    alice->send("new_image:10:10:a:0");
    alice->sync();
    carol->sync();
    // Room for three commands beside the logout marks of the two logged in.
    server->max_history_bytes = server->history_bytes + server->logout_marks_ahead() + 3 * Server::cmd_cost("p@6");
    DebugCapture debug;

    // A command beyond the budget: the sender is told and closed; what it
    // sent after that line is not read.
    for (int i = 0; i < 5; ++i)
        alice->send("i:0:p@6");
    EXPECT_EQ(alice->until("refused:").last(), "refused:history_full");
    EXPECT_TRUE(alice->closed());
    EXPECT_EQ(texts(*server->images[0]), QStringList({"0:p@6", "0:p@6", "0:p@6", "0:logout"}));
    EXPECT_TRUE(debug.has("add_img_cmd error: history full"));

    // Images and new users count too.
    carol->send("new_image:10:10:b:0");
    EXPECT_EQ(carol->until("refused:").last(), "refused:history_full");
    EXPECT_TRUE(carol->closed());
    EXPECT_TRUE(debug.has("new_image error: server full"));
    auto bob = client();
    bob->next();
    bob->send("login:bob:");
    EXPECT_EQ(bob->next(), "refused:server_full");
    EXPECT_TRUE(bob->closed());
    EXPECT_TRUE(debug.has("login error: server full"));
    EXPECT_EQ(server->users.size(), 2u);
    EXPECT_EQ(server->images.size(), 1u);
    // A full history is shown per address with the setting to raise.
    EXPECT_TRUE(output.contains("history full: refused from 127.0.0.1 (1 refused), past max_history_mb 0 (raise it in "
                                "ZelkChatServer.ini, or save the log and restart)"))
        << output.join('\n').toStdString();
    // ...and only there: a flood of such logins adds no line of its own per login.
    EXPECT_FALSE(output.contains("Client refused:127.0.0.1 (server_full)")) << output.join('\n').toStdString();
}

TEST_F(ServerTest, ARefusalQueuedBehindUnreadRepliesStillArrives)
{
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:a:0");
    alice->sync();
    for (int i = 0; i < 3000; ++i)
        server->add_img_cmd(*server->users[0], *server->images[0], "p@9,100,200,300");
    server->max_history_bytes = server->history_bytes;
    alice->socket.setReadBufferSize(16);
    server->users[0]->socket->socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    alice->send("get_img_cmd:0:0:3000");
    alice->send("i:0:p@1");
    ASSERT_TRUE(wait_until([&] { return !server->users[0]->online; }));
    alice->socket.setReadBufferSize(0);
    const QStringList lines = alice->until("refused:");
    EXPECT_EQ(lines.size(), 3001);
    EXPECT_EQ(lines.last(), "refused:history_full");
    EXPECT_TRUE(alice->closed());
}

TEST_F(ServerTest, LoginsPerAddressAreABurstThenASteadyRate)
{
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    server->login_burst = 3;
    server->login_interval_ms = 1000;
    DebugCapture debug;
    // In-process connections: the peer text is the address logins count by.
    std::list<QByteArray> replies;
    auto login_from = [&](const char* address) {
        QByteArray& got = replies.emplace_back();
        Connection* c = server->open_local([&got](const QByteArray& b) { got += b; }, QString::fromLatin1(address));
        server->feed(c, "login:u:\n");
        const QByteArray first = got.split('\n').value(1);
        return first.startsWith("user_id:") ? "in" : first.toStdString();
    };
    const struct {
        qint64 advance_ms;
        const char* address;
        std::string reply;
    } rows[] = {
        {0, "a", "in"},
        {0, "a", "in"},
        {0, "a", "in"},
        {0, "a", "refused:login_rate"},
        {0, "b", "in"}, // another address has its own burst
        {999, "a", "refused:login_rate"},
        {1, "a", "in"}, // one interval brings one login back
        {0, "a", "refused:login_rate"},
        {5000, "a", "in"},
        {0, "a", "in"},
        {0, "a", "in"}, // the whole burst, no more
        {0, "a", "refused:login_rate"},
    };
    for (const auto& r : rows) {
        now += r.advance_ms;
        EXPECT_EQ(login_from(r.address), r.reply) << "at " << now;
    }
    // Four refusals: the first shown at once, the next three (within 6 s)
    // folded into one line with their count.
    const QString settings = ", past login_burst 3, login_interval_ms 1000";
    EXPECT_EQ(output.filter("login refused:"),
              QStringList({"login refused: too many logins from a (1 refused)" + settings,
                           "login refused: too many logins from a (3 refused)" + settings}));
    EXPECT_EQ(debug.captured.filter(QStringLiteral("login refused: too many logins from a")).size(), 2);
}

// A login flood from one address: the first new connection and the first
// refusal are shown at once, the rest are counted per address and shown with
// their count within output_fold_ms, also when nothing more arrives.
TEST_F(ServerTest, AFloodIsFoldedPerAddressAndItsCountsShownWithinSeconds)
{
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    server->login_burst = 1;
    server->waiting_per_address = 1000;
    std::list<QByteArray> replies;
    auto login_from = [&](const QString& address) {
        QByteArray& got = replies.emplace_back();
        Connection* c = server->open_local([&got](const QByteArray& b) { got += b; }, address);
        server->feed(c, "login:u:\n");
    };
    for (int i = 0; i < 136; ++i) // within 0.2 s
        login_from(QStringLiteral("a"));
    now += 200;
    login_from(QStringLiteral("b"));
    const QString settings = ", past login_burst 1, login_interval_ms 5000";
    EXPECT_EQ(output.filter("New client from:"), QStringList({"New client from:a", "New client from:b"}));
    EXPECT_EQ(output.filter("login refused:"),
              QStringList({"login refused: too many logins from a (1 refused)" + settings}));

    // Nothing more arrives: the counts show once output_fold_ms has passed.
    now += server->output_fold_ms - 201;
    server->report_pending();
    EXPECT_EQ(output.filter("(").size(), 1);
    now += 1;
    server->report_pending();
    EXPECT_TRUE(output.contains("New client from:a (135 connections)")) << output.join('\n').toStdString();
    EXPECT_TRUE(output.contains("login refused: too many logins from a (134 refused)" + settings));
    EXPECT_EQ(output.filter("from:b").size(), 1);
    const qsizetype lines = output.size();
    now += 60'000;
    server->report_pending();
    EXPECT_EQ(output.size(), lines); // nothing left to show

    // A steady flood: at most one line per kind and address per output_fold_ms.
    for (int s = 0; s < 30; ++s) {
        for (int i = 0; i < 25; ++i)
            login_from(QStringLiteral("a"));
        now += 1000;
        server->report_pending();
    }
    qsizetype folded = 0;
    for (qsizetype i = lines; i < output.size(); ++i)
        folded += output[i].startsWith("New client from:") || output[i].startsWith("login refused:");
    EXPECT_LE(folded, 2 * (30 / (server->output_fold_ms / 1000) + 1));
    EXPECT_GE(folded, 2 * 5);
}

// Forty addresses flood for ten seconds of the server's clock with every kind
// of connection without a login: new connections, logins past the login rate
// and past the address's store allowance, login lines too long, connections
// past the per-address count and connections that never log in. Per address
// the output holds each kind's first line and then one line with the count
// per output_fold_ms; only the one login taken (and its logout) is named.
TEST_F(ServerTest, FloodsOfConnectionsWithoutLoginAreFoldedPerAddressAndKind)
{
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    auto creator = server->open_local([](const QByteArray&) {}, "c");
    server->feed(creator, "login:creator:\n");
    constexpr int images = 7;
    for (int i = 0; i < images; ++i)
        server->feed(creator, "new_image:8:8:i:0\n");
    ASSERT_EQ(server->images.size(), size_t(images));
    // One login a second per address; each address's first user takes all
    // but a few bytes of its allowance, so every later new user is refused,
    // and once that user's logout marks are paid (more than the allowance
    // holds at twice its burst) every login is refused before it is tried.
    server->login_burst = 1;
    server->login_interval_ms = 1000;
    server->address_store_rate = 1;
    server->address_store_burst = 300;
    ASSERT_GT(Server::record_cost("h00-u0") + images * Server::cmd_cost("logout"), 2 * 300 + 10);
    server->waiting_per_address = 2;
    server->login_timeout_ms = 1; // real time: the test waits only until the timers ran
    output.clear();

    constexpr int addresses = 40, ticks = 40, tick_ms = 250; // 10 s
    auto address = [](int a) { return QStringLiteral("h%1").arg(a, 2, 10, QLatin1Char('0')); };
    std::vector<QPointer<Connection>> first_users(addresses);
    const qint64 start = now;
    for (int i = 0; i < ticks; ++i) {
        now = start + qint64(i) * tick_ms;
        server->report_pending();
        if (i == ticks / 2)
            for (const QPointer<Connection>& c : first_users) {
                // Logged in: their timeouts, long passed, left them alone.
                ASSERT_TRUE(c && !c->closed);
                server->close_local(c);
            }
        for (int a = 0; a < addresses; ++a) {
            const QString from = address(a);
            auto ignore = [](const QByteArray&) {};
            Connection* login = server->open_local(ignore, from);
            server->feed(login, "login:" + from.toUtf8() + "-u" + QByteArray::number(i) + ":\n");
            if (i == 0)
                first_users[size_t(a)] = login;
            server->feed(server->open_local(ignore, from), QByteArray(server->login_line_bytes + 1, 'x'));
            EXPECT_NE(server->open_local(ignore, from), nullptr);
            EXPECT_NE(server->open_local(ignore, from), nullptr);
            EXPECT_EQ(server->open_local(ignore, from), nullptr); // past waiting_per_address
        }
        ASSERT_TRUE(wait_until([&] { return server->waiting_bytes() == 0; })) << "tick " << i;
    }
    EXPECT_EQ(server->users.size(), size_t(1 + addresses));
    now += server->output_fold_ms;
    server->report_pending();

    // Each kind: its first line at once, the count of the next 5 s at the
    // first report past them, the rest once the flood is over.
    const QStringList lines = {
        "New client from:%1",
        "login:%1-u0",
        "Client dropped:%1 (login line too long)",
        "connection refused: too many connections from %1 (1 refused), past waiting_per_address 2",
        "Client dropped:%1 (no login in time)",
        "login refused: too many logins from %1 (1 refused), past login_burst 1, login_interval_ms 1000",
        "login refused: too much stored from %1 (1 refused), past address_store_rate 1 B/s, address_store_burst 300 B",
        // 5 s after the first of each kind
        "New client from:%1 (79 connections)",
        "connection refused: too many connections from %1 (19 refused), past waiting_per_address 2",
        "Client dropped:%1 (19 dropped: login line too long)",
        "Client dropped:%1 (39 dropped: no login in time)",
        "Client disconnected:%1 %1-u0",
        "login refused: too many logins from %1 (14 refused), past login_burst 1, login_interval_ms 1000",
        "login refused: too much stored from %1 (4 refused), past address_store_rate 1 B/s, address_store_burst 300 B",
        // after the flood
        "New client from:%1 (80 connections)",
        "login refused: too many logins from %1 (15 refused), past login_burst 1, login_interval_ms 1000",
        "connection refused: too many connections from %1 (20 refused), past waiting_per_address 2",
        "login refused: too much stored from %1 (4 refused), past address_store_rate 1 B/s, address_store_burst 300 B",
        "Client dropped:%1 (20 dropped: login line too long)",
        "Client dropped:%1 (40 dropped: no login in time)",
    };
    for (int a = 0; a < addresses; ++a) {
        QStringList expected;
        for (const QString& l : lines)
            expected << l.arg(address(a));
        EXPECT_EQ(output.filter(address(a)), expected) << output.filter(address(a)).join('\n').toStdString();
    }
    EXPECT_EQ(output.size(), addresses * lines.size());
}

TEST(LoginSource, AddressesAndIpv6Networks)
{
    const struct {
        const char* address;
        const char* source;
    } rows[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:bbbb::9", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Server::login_source(QHostAddress(QString::fromLatin1(r.address))), r.source) << r.address;
}

namespace {

// One host logging in without a pass and leaving again, over and over, on a
// few connections at once from its own loopback address. With a payload it
// sends that after each login and leaves only when it is refused or closed.
// Its progress is the server's time: each login it tries moves the server's
// clock on by step_ms, so what the limits let through follows from the logins
// tried, however fast or slowly the machine runs them.
class Churn : public QObject {
public:
    Churn(quint16 port, int sockets, qint64& clock, qint64 step_ms, QByteArray after_login = {})
        : m_port(port), m_clock(clock), m_step_ms(step_ms), m_payload(std::move(after_login))
    {
        for (int i = 0; i < sockets; ++i) {
            auto* s = new QTcpSocket(this);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] { start(s); });
            m_sockets.push_back(s);
        }
    }
    // Tries `logins` logins in all (a connection each), then stops.
    void run(int logins)
    {
        m_logins = logins;
        for (QTcpSocket* s : m_sockets)
            start(s);
    }
    // Whether part / parts of the logins have been tried.
    bool tried(int part, int parts) const { return qint64(attempts) * parts >= qint64(m_logins) * part; }
    bool done() const { return m_started >= m_logins && open_connections() == 0; }
    // How far it got, for a failure's message.
    std::string progress() const
    {
        return std::to_string(attempts) + " of " + std::to_string(m_logins) + " logins tried (" +
               std::to_string(logged_in) + " logged in, " + std::to_string(refused) + " refused), " +
               std::to_string(open_connections()) + " connections open";
    }

    int attempts = 0;
    int logged_in = 0;
    int refused = 0;
    QStringList refusals; // the refusal lines, in order
    qint64 payload_bytes = 0;

private:
    int open_connections() const
    {
        return int(std::count_if(m_sockets.begin(), m_sockets.end(),
                                 [](QTcpSocket* s) { return s->state() != QAbstractSocket::UnconnectedState; }));
    }
    void start(QTcpSocket* s)
    {
        if (m_started >= m_logins)
            return;
        ++m_started;
        s->abort();
        s->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        s->connectToHost(QHostAddress::LocalHost, m_port);
    }
    void read(QTcpSocket* s)
    {
        while (s->canReadLine()) {
            const QByteArray l = s->readLine();
            if (l.startsWith("hello:")) {
                ++attempts;
                m_clock += m_step_ms;
                s->write("login:churn:\n");
            } else if (l.startsWith("user_id:") || l.startsWith("refused:")) {
                ++(l.startsWith("user_id:") ? logged_in : refused);
                if (l.startsWith("refused:"))
                    refusals << QString::fromUtf8(l.trimmed());
                if (l.startsWith("user_id:") && !m_payload.isEmpty()) {
                    s->write(m_payload);
                    payload_bytes += m_payload.size();
                    continue;
                }
                s->disconnectFromHost();
                return;
            }
        }
    }

    quint16 m_port;
    qint64& m_clock;
    qint64 m_step_ms;
    QByteArray m_payload;
    std::vector<QTcpSocket*> m_sockets;
    int m_logins = 0;
    int m_started = 0;
};

// Line k of every good client ("m@good<g>-<k>", to image k % images), sent once
// the churn has tried k / lines of its logins: the good clients talk all
// through the churn, at its pace rather than the machine's. A churn that stops
// short of that fails it, unsent: every later line would wait in vain too.
::testing::AssertionResult send_good_line(const std::vector<std::unique_ptr<Client>>& clients, const Churn& churn,
                                          int k, int lines, int images)
{
    if (!wait_until([&] { return churn.tried(k, lines); }))
        return ::testing::AssertionFailure()
               << "good line " << k << " of " << lines << " waited in vain for the churn: " << churn.progress();
    for (size_t g = 0; g < clients.size(); ++g)
        clients[g]->send(QString("i:%1:m@good%2-%3").arg(k % images).arg(g).arg(k).toUtf8());
    return ::testing::AssertionSuccess();
}

// Every line each good client sent ("m@good<g>-<k>", line k to image k % images)
// is stored in order, and the client is still connected.
::testing::AssertionResult good_clients_kept_everything(const Server& server,
                                                        const std::vector<std::unique_ptr<Client>>& clients, int images,
                                                        int lines)
{
    std::string faults;
    for (size_t g = 0; g < clients.size(); ++g) {
        const int id = clients[g]->id;
        QStringList stored, sent;
        for (const auto& image : server.images)
            for (const ImageCmd& c : image->cmds)
                if (c.user_id == id)
                    stored << QString::fromUtf8(c.text);
        for (int i = 0; i < images; ++i)
            for (int k = i; k < lines; k += images)
                sent << QString("m@good%1-%2").arg(g).arg(k);
        const auto [s, t] = std::mismatch(stored.begin(), stored.end(), sent.begin(), sent.end());
        if (s != stored.end() || t != sent.end())
            faults += "good client " + std::to_string(g) + " has " + std::to_string(stored.size()) +
                      " commands stored for the " + std::to_string(sent.size()) + " lines it sent, the first amiss " +
                      (s == stored.end() ? "(none)" : s->toStdString()) + " where " +
                      (t == sent.end() ? "(none)" : t->toStdString()) + " belongs; ";
        if (clients[g]->socket.state() != QAbstractSocket::ConnectedState)
            faults += "good client " + std::to_string(g) + " was closed; ";
    }
    if (faults.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults;
}

// What a login churn beside good clients left (churn_beside_good_clients).
struct ChurnOutcome {
    int attempts = 0;
    int logged_in = 0;
    int refused = 0;
    int limit_allows = 0; // the logins the limit allows over the server's time the churn took
    QString late_reply;   // the first line of the reply to the login midway from another address
    ::testing::AssertionResult good_kept = ::testing::AssertionSuccess();
};

// One host churning logins from one address (60 tries, 4 at once, one every
// 25 ms of the server's time `now`) while 3 good clients on another address
// send 150 lines each at the churn's pace, a fourth logging in there midway.
// The history's budget holds the good clients' lines and logout marks, the
// login midway, and twice what the login limit (5 at once, then 5 a second)
// lets the churn store, and no more. A churn let in at every try outgrows that
// when a little over half its logins are through, long before the good clients
// are, so their room is kept by the limit alone: without it (login_limit
// false: login_interval_ms 0) the churn takes it.
void churn_beside_good_clients(Server& server, quint16 port, qint64& now, bool login_limit, ChurnOutcome& out)
{
    constexpr int images = 20, good = 3, lines = 150, churn_ms = 1500, tries = 60;
    constexpr int burst = 5, interval_ms = 200;
    server.login_burst = burst;
    server.login_interval_ms = login_limit ? interval_ms : 0;
    auto log_in = [port](const QString& name) {
        auto c = std::make_unique<Client>(port);
        c->login(name);
        return c;
    };
    auto creator = log_in("creator");
    for (int i = 0; i < images; ++i)
        creator->send("new_image:8:8:i:0");
    creator->sync();
    std::vector<std::unique_ptr<Client>> clients;
    for (int g = 0; g < good; ++g)
        clients.push_back(log_in(QString("good%1").arg(g)));
    // Each user stores its record and, once it leaves, a logout mark in every
    // image; while it stays its marks are held ahead in the budget.
    const qint64 marks = images * Server::cmd_cost("logout");
    const qint64 per_login = Server::record_cost("churn") + marks;
    const qint64 good_lines = qint64(good) * lines * Server::cmd_cost("m@good0-100");
    // The limit's burst and one login an interval, one more for the rounding.
    const qint64 churn_room = (burst + 1 + churn_ms / interval_ms) * per_login * 2;
    // The creator's and the good clients' marks are held ahead while they stay.
    server.max_history_bytes =
        server.history_bytes + (1 + good) * marks + good_lines + Server::record_cost("late") + marks + churn_room;

    const qint64 start = now;
    Churn churn(port, 4, now, churn_ms / tries);
    churn.run(tries);
    for (int k = 0; k < lines; ++k) {
        ASSERT_TRUE(send_good_line(clients, churn, k, lines, images));
        if (k == lines / 2)
            out.late_reply = Client(port).login("late").value(0);
    }
    ASSERT_TRUE(wait_until([&] { return churn.done(); }, 10000)) << churn.progress();
    for (auto& c : clients)
        if (c->socket.state() == QAbstractSocket::ConnectedState) // a refused one is closed
            c->sync();
    out.attempts = churn.attempts;
    out.logged_in = churn.logged_in;
    out.refused = churn.refused;
    out.limit_allows = burst + int((now - start) / interval_ms);
    out.good_kept = good_clients_kept_everything(server, clients, images, lines);
}

} // namespace

TEST_F(ServerTest, LoginChurnFromOneAddressLeavesRoomForGoodClients)
{
    // The churn drives the server's clock (login timeouts run on real timers).
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    ChurnOutcome run;
    ASSERT_NO_FATAL_FAILURE(churn_beside_good_clients(*server, port, now, true, run));

    // Every login the churn tried was answered; the limit let its burst in
    // and then one login per interval of the time the churn took, and refused
    // the rest. That left the good clients their room (without the limit the
    // churn takes it: the test below): they lost nothing, and the one logging
    // in midway was let in.
    EXPECT_EQ(run.logged_in + run.refused, run.attempts);
    EXPECT_LE(run.logged_in, run.limit_allows);
    EXPECT_GE(run.logged_in, run.limit_allows - 1);
    EXPECT_GT(run.refused, 0);
    EXPECT_LE(server->history_bytes, server->max_history_bytes);
    EXPECT_TRUE(run.good_kept);
    EXPECT_EQ(run.late_reply.left(8), "user_id:");
}

TEST_F(ServerTest, LoginChurnWithoutTheLoginLimitTakesTheGoodClientsRoom)
{
    // The same churn and budget with the limit off (login_interval_ms 0). This
    // checks the scenario, not the server: that its budget is tight enough for
    // the churn to take the good clients' room, so the room in the test above
    // is the limit's doing, not the budget's. The server need not keep failing
    // here: should another change let the good clients keep their room without
    // the limit, tighten the scenario until this holds again.
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    ChurnOutcome run;
    ASSERT_NO_FATAL_FAILURE(churn_beside_good_clients(*server, port, now, false, run));
    EXPECT_GT(run.logged_in, run.limit_allows);
    EXPECT_FALSE(run.good_kept) << "the churn logged in " << run.logged_in
                                << " times and left the good clients their room";
}

TEST_F(ServerTest, OneAddressFloodingIsHeldToItsRateWhileOthersKeepStoring)
{
    // At the defaults one address may store twice its burst (its users'
    // shares on top of its own) and then its rate: more than an hour to fill
    // the budget alone, while a painter painting without a pause stores about
    // 6.4 KB a second, within one user's 16 KiB/s.
    const ServerLimits defaults;
    EXPECT_GE((server->max_history_bytes - 2 * defaults.address_store_burst - server->stroke_overdraft) /
                  defaults.address_store_rate,
              3600);
    EXPECT_GE(defaults.user_store_rate, 2 * 6400);

    // The flood drives the server's clock (login timeouts run on real timers).
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    // Scaled down so that a flood of 2 KB chat lines meets both limits within
    // a second or two; logins are quick so that the flood logs in again and
    // again as new users, each with a burst of its own. The flood tries one
    // login every 50 ms of the server's time.
    server->user_store_rate = 4000;
    server->user_store_burst = 8000;
    server->address_store_rate = 10000;
    server->address_store_burst = 40000;
    server->login_burst = 5;
    server->login_interval_ms = 100;
    constexpr int images = 4, good = 3, lines = 100, flood_ms = 1500, tries = 30, sockets = 2;
    auto creator = logged_in("creator");
    for (int i = 0; i < images; ++i)
        creator->send("new_image:8:8:i:0");
    creator->sync();
    std::vector<std::unique_ptr<Client>> clients;
    for (int g = 0; g < good; ++g)
        clients.push_back(logged_in(QString("good%1").arg(g)));

    QByteArray payload;
    for (int i = 0; i < 100; ++i)
        payload += "i:" + QByteArray::number(i % images) + ":m@" + QByteArray(2000, 'f') + "\n";
    const qint64 start = now;
    Churn flood(port, sockets, now, flood_ms / tries, payload);
    flood.run(tries);
    for (int k = 0; k < lines; ++k)
        ASSERT_TRUE(send_good_line(clients, flood, k, lines, images))
            << "a flooding connection logs in again only once it is refused";
    ASSERT_TRUE(wait_until([&] { return flood.done(); }, 10000)) << flood.progress();
    const qint64 elapsed_ms = now - start;
    for (auto& c : clients)
        c->sync();

    // The flood was told why, and stored no more than the address's burst
    // and rate allow, plus the logout marks and user record of the last
    // login on each of its connections (paid for, but never refused).
    EXPECT_TRUE(flood.refusals.contains("refused:user_quota")) << flood.refusals.join(",").toStdString();
    std::set<int> flooders;
    qint64 stored = 0;
    for (const auto& u : server->users)
        if (u->name == "churn") {
            flooders.insert(u->id);
            stored += Server::record_cost(u->name);
        }
    for (const auto& image : server->images)
        for (const ImageCmd& c : image->cmds)
            if (flooders.count(c.user_id))
                stored += Server::cmd_cost(c.text);
    const qint64 allowed = 2 * server->address_store_burst + server->address_store_rate * elapsed_ms / 1000 +
                           sockets * (images * Server::cmd_cost("logout") + Server::record_cost("churn"));
    EXPECT_LE(stored, allowed);
    EXPECT_GT(flood.payload_bytes, allowed) << "the flood would have stored more";

    // The good clients on the other address lost nothing and stay.
    EXPECT_TRUE(good_clients_kept_everything(*server, clients, images, lines));
}

TEST_F(ServerTest, StoreAllowancesOfUsersAndAddresses)
{
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    server->user_store_rate = 1000;
    server->user_store_burst = 2500;
    server->address_store_rate = 1000;
    server->address_store_burst = 3000;
    // In-process connections: the peer text is the address.
    std::map<QString, QByteArray> got;
    std::map<QString, Connection*> conns;
    std::map<QString, QString> passes;
    auto login = [&](const QString& name, const char* address, bool with_pass = false) -> std::string {
        got[name].clear();
        conns[name] = server->open_local([&got, name](const QByteArray& b) { got[name] += b; }, address);
        server->feed(conns[name],
                     "login:" + name.toUtf8() + ":" + (with_pass ? passes[name] : QString()).toUtf8() + "\n");
        const QList<QByteArray> lines = got[name].split('\n');
        if (lines.value(1).startsWith("user_id:")) {
            passes[name] = QString::fromUtf8(lines.value(2).mid(5));
            return "in";
        }
        return lines.value(1).toStdString();
    };
    // A command whose text makes it cost `cost` bytes.
    auto send = [&](const QString& name, int cost) -> std::string {
        const size_t before = server->images[0]->cmds.size();
        got[name].clear();
        server->feed(conns[name], "i:0:m@" + QByteArray(cost - 50, 'x') + "\n");
        if (got[name].contains("refused:"))
            return got[name].trimmed().toStdString();
        return server->images[0]->cmds.size() == before + 1 ? "stored" : "lost";
    };
    ASSERT_EQ(login("maker", "c"), "in");
    server->feed(conns["maker"], "new_image:8:8:a:0\nnew_image:8:8:b:0\n");
    ASSERT_EQ(server->images.size(), 2u);
    const qint64 logout = 2 * Server::cmd_cost("logout"); // one mark in each image
    ASSERT_EQ(logout, 108);
    ASSERT_EQ(Server::record_cost("a1"), 260);
    // Address a's debt after each row in the comments (records 260 each), and
    // the users' shares of it: each user of a may store the address's burst
    // and rate divided by the users logged in from a.
    ASSERT_EQ(login("a1", "a"), "in"); // 260
    ASSERT_EQ(login("a2", "a"), "in"); // 520
    ASSERT_EQ(login("b1", "b"), "in");
    const struct {
        qint64 advance_ms;
        const char* who;
        int cost; // 0: log in
        std::string reply;
    } rows[] = {
        {0, "a1", 1000, "stored"},             // 1520, a1's share 1000 of 1500
        {0, "a2", 500, "stored"},              // 2020, a2's share 500
        {0, "a1", 1000, "refused:user_quota"}, // 3020 is past the burst and a1 past its share: the
                                               // heaviest is refused; its logout marks: 2128
        {0, "a2", 1000, "stored"},             // 3128: past the burst, but a2, alone now, has
                                               // the whole share of 3000
        {0, "a3", 0, "refused:user_quota"},    // no new user from an address past its burst
        {0, "b1", 1200, "stored"},             // another address
        {0, "b1", 1200, "stored"},
        {0, "b1", 200, "refused:user_quota"}, // b1's own limit of 2500
        {2000, "a3", 0, "in"},                // paid back: 1128 + 260 = 1388
        {0, "a1", 0, "in"},                   // a known user with the last pass: no record
        {0, "a1", 1000, "stored"},            // 2388; a1's own debt is paid back
    };
    for (const auto& r : rows) {
        now += r.advance_ms;
        const QString who = QString::fromLatin1(r.who);
        const std::string reply = r.cost ? send(who, r.cost) : login(who, "a", who == "a1");
        EXPECT_EQ(reply, r.reply) << r.who << " at " << now;
    }
    // Everything stored stays, the logout marks of the refused users among it.
    EXPECT_EQ(server->images[0]->cmds.size(), 8u);
    EXPECT_EQ(server->images[1]->cmds.size(), 2u);
    // The output names the address and the settings that refused.
    EXPECT_TRUE(output.contains("Client refused:a (user_quota)"));
    EXPECT_TRUE(
        output.contains("Store refused: a1 from a, past address_store_rate 1000 B/s, address_store_burst 3000 B"));
    EXPECT_TRUE(output.contains("Store refused: b1 from b, past user_store_rate 1000 B/s, user_store_burst 2500 B"));
    // A refused login has no user to name: it is shown folded per address.
    EXPECT_TRUE(output.contains("login refused: too much stored from a (1 refused), past address_store_rate 1000 B/s, "
                                "address_store_burst 3000 B"))
        << output.join('\n').toStdString();
    EXPECT_EQ(output.filter("Client refused:").size(), 2) << output.join('\n').toStdString(); // a1 and b1
}

TEST(StoreAllowance, BurstThenRate)
{
    StoreAllowance a;
    const qint64 rate = 3, burst = 10; // three bytes a second
    EXPECT_TRUE(a.has_room(0, rate, burst, 10));
    EXPECT_FALSE(a.has_room(0, rate, burst, 11));
    a.pay(0, rate, 10);
    EXPECT_FALSE(a.has_room(0, rate, burst, 1));
    EXPECT_FALSE(a.has_room(333, rate, burst, 1)); // 0.999 bytes paid back
    EXPECT_TRUE(a.has_room(334, rate, burst, 1));
    // Paid back in small steps without losing fractions.
    for (qint64 t = 1; t <= 1000; ++t)
        EXPECT_TRUE(a.debt_at(t, rate) == 10000 - 3 * t);
    EXPECT_EQ(a.debt_at(4000, rate), 0);
    EXPECT_EQ(a.debt_at(std::numeric_limits<qint64>::max(), rate), 0);
    a.pay(1000, rate, 0);
    EXPECT_EQ(a.debt, 7000);
    // Paid beyond the burst (logout marks): no room until it is paid back.
    a.pay(1000, rate, 20);
    EXPECT_FALSE(a.has_room(1000 + 5000, rate, burst, 1));
    EXPECT_TRUE(a.has_room(1000 + 6000, rate, burst, 1));
    EXPECT_FALSE(a.has_room(1000 + 6000, rate, burst, 2));
    // Rate 0: no limit.
    EXPECT_TRUE(a.has_room(0, 0, burst, 1 << 30));
}

TEST_F(ServerTest, ConnectionsWithoutLoginHoldLittleAndAreBoundedPerAddress)
{
    qint64 now = 1'000'000;
    server->clock = [&now] { return now; };
    server->waiting_per_address = 3;
    const qint64 base = server->history_bytes;
    auto from = [&](const char* address) {
        auto c = std::make_unique<Client>(port, QHostAddress(QString::fromLatin1(address)));
        return c;
    };
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(from("127.0.0.2"));
        EXPECT_EQ(waiting.back()->next(), "hello:test");
    }
    // Counted while they wait, apart from the history's budget.
    EXPECT_EQ(server->waiting_bytes(), 3 * server->waiting_cost());
    EXPECT_EQ(server->history_bytes, base);
    // One more from that address is refused; another address is served.
    auto fourth = from("127.0.0.2");
    EXPECT_EQ(fourth->next(), "refused:too_many_connections");
    EXPECT_TRUE(fourth->closed());
    EXPECT_TRUE(output.contains(
        "connection refused: too many connections from 127.0.0.2 (1 refused), past waiting_per_address 3"));
    auto other = from("127.0.0.1");
    EXPECT_EQ(other->login("other").value(0), "user_id:0");
    EXPECT_EQ(server->waiting_bytes(), 3 * server->waiting_cost());

    // Before its login a connection holds no more than a login line: the
    // socket reads no further ahead, and a longer line closes it.
    waiting[0]->socket.write(QByteArray(server->login_line_bytes - 10, 'x'));
    waiting[0]->socket.flush();
    Connection* held = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (Connection* c : server->findChildren<Connection*>())
            if (c->buffer.pending() > 0)
                held = c;
        return held != nullptr && held->buffer.pending() == server->login_line_bytes - 10;
    }));
    waiting[0]->socket.write(QByteArray(64 * 1024, 'x'));
    const qint64 cap = server->login_line_bytes;
    ASSERT_TRUE(wait_until([&] {
        for (Connection* c : server->findChildren<Connection*>()) {
            if (!c->closed && c->socket && !c->user) {
                EXPECT_LE(c->buffer.pending() + c->socket->bytesAvailable(), 2 * cap + 1);
            }
        }
        return waiting[0]->socket.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(output.contains("Client dropped:127.0.0.2 (login line too long)"));
    // Its place is free again; a login frees one too.
    auto again = from("127.0.0.2");
    EXPECT_EQ(again->next(), "hello:test");
    waiting[1]->send("login:w1:");
    EXPECT_EQ(waiting[1]->next(), "user_id:1");
    auto more = from("127.0.0.2");
    EXPECT_EQ(more->next(), "hello:test");
    EXPECT_EQ(server->waiting_bytes(), 3 * server->waiting_cost());

    // Closed connections give everything back: the budget, the connection
    // objects and, once nothing is left to count, the per-address table.
    waiting.clear();
    again.reset();
    more.reset();
    other.reset();
    ASSERT_TRUE(wait_until([&] { return server->findChildren<Connection*>().isEmpty(); }));
    EXPECT_EQ(server->waiting_bytes(), 0);
    now += 3600 * 1000;
    server->housekeeping(); // shows the connections counted since the last line
    now += server->output_fold_ms;
    server->housekeeping();
    EXPECT_EQ(server->sources_held(), 0);

    // All connections without login together take no more than their share.
    server->max_waiting_bytes = 2 * server->waiting_cost();
    DebugCapture debug;
    QByteArray sink;
    auto sink_to = [&sink](const QByteArray& b) { sink += b; };
    EXPECT_NE(server->open_local(sink_to, "x"), nullptr);
    EXPECT_NE(server->open_local(sink_to, "y"), nullptr);
    EXPECT_EQ(server->open_local(sink_to, "z"), nullptr);
    EXPECT_TRUE(sink.endsWith("refused:server_full\n"));
    EXPECT_TRUE(debug.has("connection refused: server full"));
    EXPECT_EQ(output.last(), "connection refused: server full from z (1 refused), past 2 connections without login");
}

TEST_F(ServerTest, PeerThatLetsOutputPileUpIsDropped)
{
    server->max_pending_output = 256;
    auto lazy = logged_in("lazy");
    lazy->socket.setReadBufferSize(16);
    server->users[0]->socket->socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    auto busy = logged_in("busy");
    const QByteArray name(200, 'n');
    for (int i = 0; i < 3000; ++i)
        busy->send("new_image:1:1:" + name + ":0");
    EXPECT_TRUE(wait_until([&] { return !server->users[0]->online; }, 20000));
    EXPECT_TRUE(output.contains("Client dropped:127.0.0.1 (not reading)"));
    int images = 0;
    for (QString l = busy->next(); images < 3000 && l != "<timeout>"; l = busy->next())
        images += l.startsWith("new_image:");
    EXPECT_EQ(images, 3000);
    EXPECT_EQ(server->images.size(), 3000u);
}

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit)
{
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max == RLIM_INFINITY || old.rlim_max < 128)
        GTEST_SKIP() << "no finite hard limit to raise to";
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(raise_descriptor_limit(), long(old.rlim_max));
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, old.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(ServerTest, ConnectionsNearTheDescriptorLimitAreRefusedAndTraced)
{
    auto first = logged_in("first");
    DebugCapture debug;
    // The soft limit just above the descriptors open now: the next accepted
    // descriptor falls into the reserve.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    server->descriptor_reserve = 4;
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Client refused(port);
    const bool closed = refused.closed();
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(refused.socket.canReadLine());
    EXPECT_TRUE(debug.has("connection refused: no descriptor left"));
    EXPECT_EQ(server->findChildren<Connection*>().size(), 1);

    // With descriptors to spare, the next one is served.
    auto second = client();
    EXPECT_EQ(second->login("second").value(0), "user_id:1");
}

TEST(TextStore, KeptTextsSurviveNewBlocksAndMoves)
{
    TextStore store;
    std::vector<QByteArray> kept, want;
    for (int i = 0; i < 3000; ++i) {
        // Sizes from 1 byte to beyond a whole block.
        const QByteArray text(i % 7 == 0 ? 70000 : 1 + i % 50, char('a' + i % 26));
        want.push_back(text);
        kept.push_back(store.keep(text));
    }
    TextStore moved = std::move(store);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(kept[i], want[i]) << i;
    EXPECT_TRUE(moved.keep(QByteArrayView()).isNull());
    EXPECT_FALSE(moved.keep(QByteArrayView("", 0)).isNull());
}
