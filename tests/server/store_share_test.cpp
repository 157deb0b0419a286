// What one address may store and how its users share it, the refusals that
// fall between strokes, and connections without login that never cost a
// logged-in user a line. The hour-long cases run in-process on a fake clock.
#include "server_fixture.h"

#include <QPointer>
#include <QRegularExpression>
#include <list>
#include <memory>
#include <vector>

using test::Client;
using test::ServerTest;
using test::wait_until;

namespace {

// In-process users of a server on a fake clock, each a connection from an
// address whose replies are gathered.
class Sim {
public:
    explicit Sim(Server& s) : server(s)
    {
        server.clock = [this] { return now; };
    }
    ~Sim() { server.clock = nullptr; }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    struct User {
        QPointer<Connection> conn;
        QByteArray got;
        QString name;
        QString pass;
        int refusals = 0;
        bool alive() const { return conn && !conn->closed; }
    };

    // Logs `u` in from `address` (again, with its last pass, once it has one).
    bool login(User& u, const QString& address)
    {
        u.got.clear();
        User* p = &u;
        u.conn = server.open_local([p](const QByteArray& b) { p->got += b; }, address);
        if (!u.conn)
            return false;
        server.feed(u.conn, "login:" + u.name.toUtf8() + ":" + u.pass.toUtf8() + "\n");
        const QList<QByteArray> lines = u.got.split('\n');
        if (!lines.value(1).startsWith("user_id:"))
            return false;
        u.pass = QString::fromUtf8(lines.value(2).mid(5));
        return true;
    }

    // Sends lines; false when the server refused one (and closed).
    bool send(User& u, const QByteArray& lines)
    {
        if (!u.alive())
            return false;
        u.got.clear();
        server.feed(u.conn, lines);
        if (!u.got.contains("refused:"))
            return true;
        ++u.refusals;
        return false;
    }

    Server& server;
    qint64 now = 1'000'000;
};

// A whole stroke as the client sends it after it ended, costing `cost` bytes
// as the server counts them: begin, one line of merged moves, end.
QByteArray stroke(int image, qint64 cost)
{
    const QByteArray i = "i:" + QByteArray::number(image) + ":";
    const qint64 middle = cost - 2 * Server::cmd_cost("p@1") - Server::cmd_cost("p@8,");
    return i + "p@1\n" + i + "p@8," + QByteArray(middle, '7') + "\n" + i + "p@2\n";
}

// The defaults scaled down by `scale`: the same hours, a 64th of the bytes.
void scaled_defaults(Server& s, int scale)
{
    const ServerLimits d;
    s.user_store_rate = d.user_store_rate / scale;
    s.user_store_burst = d.user_store_burst / scale;
    s.address_store_rate = d.address_store_rate / scale;
    s.address_store_burst = d.address_store_burst / scale;
    s.max_history_bytes /= scale;
    s.stroke_overdraft /= scale;
}

QStringList texts_of(const ImageInfo& image, int user_id)
{
    QStringList out;
    for (const ImageCmd& c : image.cmds)
        if (c.user_id == user_id)
            out << QString::fromUtf8(c.text);
    return out;
}

} // namespace

TEST(StoreShare, AClassBehindOneAddressPaintsForAnHourWhileOneAddressAloneNeedsMoreThanAnHourToFillTheHistory)
{
    // At the defaults, 30 painters painting without a pause (6.4 KB a second
    // each as the server counts) fit one address's rate with room to spare.
    const ServerLimits d;
    constexpr int painters = 30;
    constexpr qint64 painter_rate = 6400;
    EXPECT_LE(painters * painter_rate, d.address_store_rate * 3 / 4);
    EXPECT_GE(d.login_burst, painters + 1); // all of them at once, and a re-login
    EXPECT_GE(d.waiting_per_address, painters);

    // The hour itself, scaled to a 64th of the bytes (rates, bursts, history).
    constexpr int scale = 64;
    const qint64 stroke_cost = 3 * painter_rate / scale; // one stroke every three seconds
    {
        Server server;
        scaled_defaults(server, scale);
        Sim sim(server);
        std::vector<Sim::User> cls(painters);
        for (int i = 0; i < painters; ++i) {
            cls[size_t(i)].name = QString("pupil%1").arg(i);
            ASSERT_TRUE(sim.login(cls[size_t(i)], "school")) << i;
        }
        server.feed(cls[0].conn, "new_image:64:64:class:0\n");
        ASSERT_EQ(server.images.size(), 1u);
        for (int s = 1; s <= 3600; ++s) {
            sim.now += 1000;
            for (int i = 0; i < painters; ++i) {
                if ((s + i) % 3 == 0) {
                    ASSERT_TRUE(sim.send(cls[size_t(i)], stroke(0, stroke_cost))) << "pupil " << i << " at " << s;
                }
            }
            if (s == 1800) { // a lost link: the pupil logs in again at once
                server.close_local(cls[5].conn);
                ASSERT_TRUE(sim.login(cls[5], "school"));
            }
        }
        EXPECT_EQ(server.images[0]->cmds.size(), size_t(painters * 1200 * 3 + 1)); // and one logout
    }
    {
        // One address alone, any number of names, each storing all it may
        // and logging in as a new name when refused: after an hour the
        // history is not full.
        Server server;
        scaled_defaults(server, scale);
        Sim sim(server);
        std::list<Sim::User> flood;
        int names = 0, refused = 0;
        auto fresh = [&] {
            Sim::User& u = flood.emplace_back();
            u.name = QString("f%1").arg(names++);
            if (!sim.login(u, "flood"))
                flood.pop_back();
        };
        fresh();
        ASSERT_EQ(flood.size(), 1u);
        server.feed(flood.front().conn, "new_image:64:64:flood:0\n");
        const QByteArray line = "i:0:m@" + QByteArray(1000, 'f') + "\n";
        for (int s = 1; s <= 3600; ++s) {
            sim.now += 1000;
            fresh();
            for (auto& u : flood) {
                for (int k = 0; k < 4 && sim.send(u, line); ++k) {
                }
                refused += u.refusals;
            }
            flood.remove_if([](const Sim::User& u) { return !u.alive(); });
        }
        EXPECT_GT(refused, d.login_burst) << "the flood came back again and again";
        EXPECT_LT(server.history_bytes, server.max_history_bytes);
        EXPECT_GT(server.history_bytes, server.address_store_rate * 3600 * 9 / 10); // it stored at its rate
    }
}

TEST(StoreShare, AnAddressPastItsBurstRefusesItsHeaviestUsersFirst)
{
    Server server;
    server.address_store_rate = 1000;
    server.address_store_burst = 20000;
    server.user_store_rate = 10000;
    server.user_store_burst = 100000;
    QStringList output;
    QObject::connect(&server, &Server::output, [&](const QString& l) { output << l; });
    Sim sim(server);
    // Ten users storing 60 bytes a second and two storing 500: 1,600 bytes a
    // second from an address that pays back 1,000.
    std::vector<Sim::User> light(10), heavy(2);
    for (size_t i = 0; i < light.size(); ++i) {
        light[i].name = QString("light%1").arg(i);
        ASSERT_TRUE(sim.login(light[i], "club"));
    }
    for (size_t i = 0; i < heavy.size(); ++i) {
        heavy[i].name = QString("heavy%1").arg(i);
        ASSERT_TRUE(sim.login(heavy[i], "club"));
    }
    server.feed(light[0].conn, "new_image:8:8:club:0\n");
    const QByteArray light_line = "i:0:m@" + QByteArray(60 - Server::cmd_cost("m@"), 'l') + "\n";
    const QByteArray heavy_line = "i:0:m@" + QByteArray(500 - Server::cmd_cost("m@"), 'h') + "\n";
    int heavy_refused_at = -1;
    for (int s = 1; s <= 600; ++s) {
        sim.now += 1000;
        for (auto& u : light)
            ASSERT_TRUE(sim.send(u, light_line)) << u.name.toStdString() << " at " << s;
        for (auto& u : heavy)
            if (!sim.send(u, heavy_line) && u.refusals == 1 && heavy_refused_at < 0)
                heavy_refused_at = s;
    }
    // The heavy ones stored beyond the address's burst until their shares
    // ran out; the light ones were never refused, before or after.
    EXPECT_EQ(heavy[0].refusals + heavy[1].refusals, 2);
    EXPECT_GT(heavy_refused_at, 20000 / 1600);
    EXPECT_LT(heavy_refused_at, 120);
    EXPECT_EQ(texts_of(*server.images[0], 0).size(), 600u);
    EXPECT_TRUE(output.contains(
        "Store refused: heavy0 from club, past address_store_rate 1000 B/s, address_store_burst 20000 B"))
        << output.join('\n').toStdString();
}

// A stroke cut off by a refusal or a lost connection is kept by nobody: the
// server stores no end for it, only the user's logout mark, which drops the
// unfinished stroke on every client alike.
TEST_F(ServerTest, ACutStrokeGetsNoEndOnlyTheLogoutThatDropsIt)
{
    server->user_store_rate = 100;
    server->user_store_burst = 3000;
    server->stroke_overdraft = 2000;
    auto painter = logged_in("painter");
    painter->send("new_image:8:8:s:0");
    painter->sync();
    const int image = 0;

    // Whole strokes of 600 bytes each, as the client sends them after they
    // end: the refusal falls at a stroke's begin, never inside one.
    QByteArray strokes;
    for (int k = 0; k < 20; ++k)
        strokes += stroke(image, 600);
    painter->socket.write(strokes);
    EXPECT_EQ(painter->until("refused:").last(), "refused:user_quota");
    EXPECT_TRUE(painter->closed());
    QStringList kept = texts_of(*server->images[0], painter->id);
    ASSERT_EQ(kept.takeLast(), "logout");
    EXPECT_EQ(kept.count("p@1"), kept.count("p@2"));
    EXPECT_GE(kept.count("p@1"), 5); // the burst, with the last stroke's overdraft
    EXPECT_EQ(kept.last(), "p@2");

    // A hostile endless stroke is refused past the burst and the overdraft:
    // what it stored ends with the logout, no end of the server's.
    auto hostile = logged_in("hostile");
    QByteArray endless = "i:0:p@1\n";
    for (int k = 0; k < 200; ++k)
        endless += "i:0:p@9," + QByteArray::number(k) + ",1,2048\n";
    hostile->socket.write(endless);
    EXPECT_EQ(hostile->until("refused:").last(), "refused:user_quota");
    EXPECT_TRUE(hostile->closed());
    kept = texts_of(*server->images[0], hostile->id);
    qint64 stored = 0;
    for (const QString& t : kept)
        stored += Server::cmd_cost(t.toUtf8());
    ASSERT_GE(kept.size(), 3);
    EXPECT_EQ(kept.first(), "p@1");
    EXPECT_EQ(kept.last(), "logout");
    EXPECT_EQ(kept.count("p@2"), 0);
    EXPECT_LE(stored, server->user_store_burst + server->stroke_overdraft + Server::cmd_cost("logout") + 100);
    EXPECT_LT(kept.size(), 150);

    // A lost connection in the middle of a stroke on one image, and a refusal
    // by a full history on another: no end anywhere, and the logout goes into
    // every image although the history is full.
    server->user_store_burst = 100000;
    auto lost = logged_in("lost");
    lost->send("new_image:8:8:t:0");
    lost->send("i:1:p@1");
    lost->send("i:1:p@9,1,2,2048");
    lost->sync();
    lost->socket.abort();
    ASSERT_TRUE(wait_until([&] { return !server->users[2]->online; }));
    EXPECT_EQ(texts_of(*server->images[1], lost->id), QStringList({"p@1", "p@9,1,2,2048", "logout"}));
    EXPECT_EQ(texts_of(*server->images[0], lost->id), QStringList({"logout"}));

    auto third = logged_in("third");
    third->send("i:1:p@1");
    third->sync();
    server->max_history_bytes = server->history_bytes + server->logout_marks_ahead();
    third->send("i:0:m@" + QByteArray(500, 'x'));
    EXPECT_EQ(third->until("refused:").last(), "refused:history_full");
    EXPECT_TRUE(third->closed());
    EXPECT_EQ(texts_of(*server->images[1], third->id), QStringList({"p@1", "logout"}));
    EXPECT_EQ(texts_of(*server->images[0], third->id), QStringList({"logout"}));
    EXPECT_LE(server->history_bytes, server->max_history_bytes);
    EXPECT_TRUE(output.contains("history full: refused from 127.0.0.1 (1 refused), past max_history_mb 0 (raise it "
                                "in ZelkChatServer.ini, or save the log and restart)"))
        << output.join('\n').toStdString();
}

// The logout marks are stored whatever the allowances and however full the
// history; the history stays bounded as the marks of everyone logged in are
// counted ahead and a login needs room for its own.
TEST_F(ServerTest, LogoutMarksAreAlwaysStoredAndCountedAheadSoTheHistoryStaysBounded)
{
    auto creator = logged_in("creator");
    for (int i = 0; i < 3; ++i)
        creator->send("new_image:8:8:i:0");
    creator->sync();
    const qint64 marks = 3 * Server::cmd_cost("logout");
    EXPECT_EQ(server->logout_marks_ahead(), marks);
    auto viewer = logged_in("viewer");
    EXPECT_EQ(server->logout_marks_ahead(), 2 * marks);
    // Some history, so that the reserve (1/64 of the bound) holds one login's marks.
    for (int i = 0; i < 20; ++i)
        creator->send("i:0:m@" + QByteArray(500, 'x'));
    creator->sync();

    // Full: the next store is refused, as it would leave no room for the marks.
    server->max_history_bytes = server->history_bytes + server->logout_marks_ahead();
    creator->send("i:0:m@x");
    EXPECT_EQ(creator->until("refused:").last(), "refused:history_full");
    ASSERT_TRUE(wait_until([&] { return !server->users[0]->online; }));
    // ... yet the logout of every user is stored, past every allowance too.
    server->user_store_rate = server->address_store_rate = 1;
    server->user_store_burst = server->address_store_burst = 1;
    viewer->socket.disconnectFromHost();
    ASSERT_TRUE(wait_until([&] { return !server->users[1]->online; }));
    for (const auto& image : server->images) {
        EXPECT_EQ(texts_of(*image, 0).last(), "logout");
        EXPECT_EQ(texts_of(*image, 1), QStringList{"logout"});
    }
    EXPECT_EQ(server->history_bytes, server->max_history_bytes);
    EXPECT_EQ(server->logout_marks_ahead(), 0);

    // A known user may log in and watch while the reserve holds its marks;
    // a login whose marks the reserve cannot hold is refused.
    server->user_store_rate = server->address_store_rate = 0;
    auto again = client();
    EXPECT_EQ(again->login("viewer", viewer->pass_issued).value(0), "user_id:1");
    again->socket.disconnectFromHost();
    ASSERT_TRUE(wait_until([&] { return !server->users[1]->online; }));
    EXPECT_EQ(server->history_bytes, server->max_history_bytes + marks);
    ASSERT_LT(2 * marks, server->logout_reserve() + marks);
    ASSERT_GT(2 * marks, server->logout_reserve());
    auto refused = client();
    EXPECT_EQ(refused->login("viewer", again->pass_issued).value(0), "refused:server_full");
    EXPECT_TRUE(refused->closed());
    EXPECT_LE(server->history_bytes, server->max_history_bytes + server->logout_reserve());
    EXPECT_TRUE(output.filter("history full: refused from 127.0.0.1").size() >= 1);
}

// A full history refuses new users whichever check finds it full: the quiet
// one before the login, or the charge of the user's record (the reserve for
// known users' logout marks lets a login pass the first). Either way the
// operator's output holds the folded line per address and nothing per login.
TEST_F(ServerTest, AFloodOfLoginsIntoAFullHistoryLeavesOnlyTheFoldedLines)
{
    auto creator = logged_in("creator");
    creator->send("new_image:8:8:i:0");
    for (int i = 0; i < 20; ++i)
        creator->send("i:0:m@" + QByteArray(500, 'x'));
    creator->sync();
    const qint64 marks = Server::cmd_cost("logout");
    // Full to the byte: a newcomer's marks fit the reserve, its record does not.
    server->max_history_bytes = server->history_bytes + server->logout_marks_ahead();
    ASSERT_LE(server->logout_marks_ahead() + marks,
              server->max_history_bytes + server->logout_reserve() - server->history_bytes);
    server->output_fold_ms = 600 * 1000; // the counts wait for the next line, however slow the run
    output.clear();
    constexpr int addresses = 40, logins_each = 3;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < logins_each; ++i) {
            Client c(port, QHostAddress(QStringLiteral("127.0.1.%1").arg(a + 1)));
            EXPECT_EQ(c.login(QStringLiteral("new%1_%2").arg(a).arg(i)).value(0), "refused:server_full");
            EXPECT_TRUE(c.closed());
        }
    EXPECT_EQ(server->users.size(), 1u);
    // Per address its first connection and its first refusal (the rest are
    // counted for the next line), nothing else.
    EXPECT_EQ(output.size(), 2 * addresses) << output.join('\n').toStdString();
    for (int a = 0; a < addresses; ++a) {
        const QString from = QStringLiteral("127.0.1.%1").arg(a + 1);
        EXPECT_EQ(output.filter("history full: refused from " + from + " (").size(), 1) << a;
        EXPECT_EQ(
            output.filter(QRegularExpression("^New client from:" + QRegularExpression::escape(from) + "\\b")).size(), 1)
            << a;
    }
    // A known user still logs in to watch, and that login is shown.
    creator->socket.disconnectFromHost();
    ASSERT_TRUE(wait_until([&] { return !server->users[0]->online; }));
    Client again(port);
    EXPECT_EQ(again.login("creator", creator->pass_issued).value(0), "user_id:0");
    EXPECT_TRUE(output.contains("login:creator")) << output.join('\n').toStdString();
    EXPECT_TRUE(output.contains("re-login:creator"));
}

// A user marked NG stores nothing: no line, no image, no logout, not even
// when its connection is cut in the middle of a stroke.
TEST_F(ServerTest, AnNgUserCutInAStrokeStoresNothing)
{
    auto alice = logged_in("alice");
    alice->send("new_image:8:8:a:0");
    alice->sync();
    auto bob = logged_in("bob");
    bob->send("i:0:p@1");
    bob->sync();
    server->users[1]->ng = true;
    const qint64 before = server->history_bytes;
    bob->send("i:0:p@9,1,2,2048");
    bob->sync();
    bob->socket.abort();
    ASSERT_TRUE(wait_until([&] { return !server->users[1]->online; }));
    EXPECT_EQ(texts_of(*server->images[0], 1), QStringList({"p@1"})); // stored before the mark
    EXPECT_EQ(server->history_bytes, before);
}

TEST_F(ServerTest, ConnectionsWithoutLoginNeverCostALoggedInUserALine)
{
    auto alice = logged_in("alice");
    alice->send("new_image:8:8:a:0");
    alice->sync();
    server->max_history_bytes = server->history_bytes + server->logout_marks_ahead() + 10 * Server::cmd_cost("m@line");
    // Many connections from another address wait for their login, each
    // holding more than the history has left.
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < server->waiting_per_address; ++i) {
        waiting.push_back(std::make_unique<Client>(port, QHostAddress("127.0.0.3")));
        EXPECT_EQ(waiting.back()->next(), "hello:test");
    }
    EXPECT_GT(server->waiting_bytes(), server->max_history_bytes - server->history_bytes);
    for (int i = 0; i < 10; ++i)
        alice->send("i:0:m@line");
    EXPECT_EQ(alice->sync(), QStringList());
    EXPECT_EQ(server->images[0]->cmds.size(), 10u);
    EXPECT_EQ(alice->socket.state(), QAbstractSocket::ConnectedState);
    // One of them logging in as a new user is refused itself.
    waiting[0]->send("login:late:");
    EXPECT_EQ(waiting[0]->next(), "refused:server_full");
}

TEST_F(ServerTest, ThirtyLoginsFromOneAddressAndAReloginPassAtTheDefaults)
{
    const ServerLimits defaults;
    ASSERT_EQ(server->login_burst, defaults.login_burst);
    std::vector<std::unique_ptr<Client>> pupils;
    for (int i = 0; i < 30; ++i) {
        pupils.push_back(std::make_unique<Client>(port, QHostAddress("127.0.0.4")));
        EXPECT_EQ(pupils.back()->login(QString("pupil%1").arg(i)).value(0).left(8), "user_id:") << i;
    }
    const QString pass = pupils[7]->pass_issued;
    const int id = pupils[7]->id;
    pupils[7].reset();
    ASSERT_TRUE(wait_until([&] { return !server->users[size_t(id)]->online; }));
    Client again(port, QHostAddress("127.0.0.4"));
    EXPECT_EQ(again.login("pupil7", pass).value(0), "user_id:" + QString::number(id));
}
