// Convergence: the relay server core and three chat clients, each in its own
// process, paint, change layers, undo, clear and chat at random moments over
// 127.0.0.1. At the end every user's picture must be byte-identical on every
// client, and a fourth client that joins late and replays the whole history
// must hold the same pictures.
//
// CI runs two fixed seeds; ZK_CONVERGENCE_SEEDS=n runs n seeds with longer sessions
// (from ZK_CONVERGENCE_FIRST_SEED, 1 by default).
//
// The duplicate bomb: on a 2048 x 2048 image a peer paints a 1024 x 1024 block
// and duplicates the layer 150 times. The bomber's own engine refuses the copies
// past the user's share of bytes and sends none of them, so every client holds the same copies,
// the pictures stay identical, and each client's peak resident set stays below
// a stated bound. The multi-user bomb: several bombers at once on a share
// scaled down; every client lives, the pictures stay identical and memory
// stays below the bound the share gives. Sparse painters beside bombers: users
// who add well over a hundred layers that hold little are refused nothing,
// while the bombers beside them are refused by their own engines. The memory limit: a viewer
// whose process may hold less picture memory than the bombers' pictures need
// refuses lines, tells its user once and replays to the end.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>

#include <climits>
#include <functional>
#include <map>
#include <memory>

#include "chat_fixture.h"
#include "picture/pic.h"
#include "platform/sanitizer.h"
#include "sim/picture_digest.h"
#include "server/server.h"
#include "server/server_fixture.h"

namespace {

using digests = std::map<int, QString>; // user id -> picture digest

struct sim_run {
    std::unique_ptr<QProcess> process;
    QByteArray out;
};

std::unique_ptr<QProcess> start_client(quint16 port, const QString& name, uint32_t seed, int ops, const QString& role,
                                       int painters, int preset, int width = 300, int height = 200, qint64 share = 0,
                                       int memory_mb = 0)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(QStringLiteral(ZK_BIN_DIR "/chat_sim_client"),
             {QString::number(port), name, QString::number(seed), QString::number(ops), role, QString::number(painters),
              QString::number(preset), QString::number(width), QString::number(height), QString::number(share),
              QString::number(memory_mb)});
    return p;
}

// What one scripted client printed at its end.
struct report {
    digests pics;
    int cmds = -1;
    long rss_kb = 0;
    std::map<int, int> refused; // user id -> layer-budget refusals of that user's picture
    std::map<int, int> layers;  // user id -> layers of that user's picture
    int first_refused = -2;
    int memory_refused = -1;
    int memory_notices = -1;
};

report parse_report(const QByteArray& out)
{
    report r;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[0] == "pic")
            r.pics[f[1].toInt()] = QString::fromLatin1(f[2]);
        else if (f.size() == 3 && f[0] == "refused")
            r.refused[f[1].toInt()] = f[2].toInt();
        else if (f.size() == 3 && f[0] == "layers")
            r.layers[f[1].toInt()] = f[2].toInt();
        else if (f.size() == 2 && f[0] == "cmds")
            r.cmds = f[1].toInt();
        else if (f.size() == 2 && f[0] == "rss")
            r.rss_kb = f[1].toLong();
        else if (f.size() == 2 && f[0] == "first_refused")
            r.first_refused = f[1].toInt();
        else if (f.size() == 2 && f[0] == "memory_refused")
            r.memory_refused = f[1].toInt();
        else if (f.size() == 2 && f[0] == "memory_notices")
            r.memory_notices = f[1].toInt();
    }
    return r;
}

digests parse(const QByteArray& out, int* cmds)
{
    report r = parse_report(out);
    *cmds = r.cmds;
    return r.pics;
}

bool under_sanitizer() { return zk::sys::address_sanitizer; }

// A relay server on 127.0.0.1 for images of up to side x side; its port, 0 when it cannot listen.
quint16 listen_for_bomb(Server& server, int side)
{
    server.server_name = QStringLiteral("conv");
    server.max_image_width = server.max_image_height = side;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// The reports of ended client processes, each checked to have ended normally.
std::vector<report> reports_of(std::vector<std::unique_ptr<QProcess>>& procs)
{
    std::vector<report> seen;
    for (size_t i = 0; i < procs.size(); ++i) {
        EXPECT_EQ(procs[i]->exitStatus(), QProcess::NormalExit) << "client " << i << " died";
        if (procs[i]->exitCode() != 0)
            ADD_FAILURE() << "client " << i << ": " << procs[i]->readAllStandardError().toStdString();
        seen.push_back(parse_report(procs[i]->readAllStandardOutput()));
    }
    return seen;
}

// Waits for every process to end while they move on: it gives up when none of
// them printed (the clients print their progress) or ended for idle_ms, or
// after five minutes in all (both stretched as zk_test::deadline_ms gives
// them), and kills what is left. False when some did not end.
bool wait_procs(const std::vector<QProcess*>& procs, int idle_ms)
{
    zk_test::progress_deadline deadline(idle_ms, 300000);
    bool finished = false, gave_up = false;
    test::wait_until(
        [&] {
            qint64 progress = 0;
            finished = true;
            for (QProcess* p : procs) {
                progress += p->bytesAvailable();
                if (p->state() == QProcess::NotRunning)
                    ++progress;
                else
                    finished = false;
            }
            gave_up = !finished && deadline.passed(progress);
            return finished || gave_up;
        },
        INT_MAX);
    if (gave_up)
        std::fprintf(stderr, "waiting for the clients: %s\n", deadline.why());
    for (QProcess* p : procs)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(zk_test::deadline_ms(2000));
        }
    return finished;
}

bool wait_all(std::vector<std::unique_ptr<QProcess>>& procs, int idle_ms)
{
    std::vector<QProcess*> all;
    for (auto& p : procs)
        all.push_back(p.get());
    return wait_procs(all, idle_ms);
}

void run_seed(uint32_t seed, int ops)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    chat_test::app();
    Server server;
    server.server_name = QStringLiteral("conv");
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    const int preset = seed % 2 ? 0 : 3;

    const QStringList names = {"ann", "bob", "cy"};
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int i = 0; i < 3; ++i)
        procs.push_back(
            start_client(port, names[i], seed * 10 + uint32_t(i), ops, i == 0 ? "creator" : "painter", 3, preset));
    ASSERT_TRUE(wait_all(procs, 40000)) << "clients did not finish";

    std::vector<digests> seen;
    for (int i = 0; i < 3; ++i) {
        if (procs[size_t(i)]->exitCode() != 0)
            ADD_FAILURE() << names[i].toStdString() << ": " << procs[size_t(i)]->readAllStandardError().toStdString();
        int cmds = -1;
        seen.push_back(parse(procs[size_t(i)]->readAllStandardOutput(), &cmds));
        EXPECT_GT(cmds, 3 * ops); // everybody's lines arrived (the logouts of those who left first may follow)
    }
    // Every client holds a picture of each painter, identical everywhere.
    ASSERT_EQ(seen[0].size(), 3u);
    for (int i = 1; i < 3; ++i) {
        for (const auto& [user, digest] : seen[0]) {
            EXPECT_EQ(seen[size_t(i)][user].toStdString(), digest.toStdString()) << "client " << i << ", user " << user;
        }
    }

    // A late joiner replays the whole history.
    auto late = start_client(port, "late", seed, 0, "late", 3, preset);
    ASSERT_TRUE(wait_procs({late.get()}, 30000)) << "late joiner did not finish";
    // ZK_SIM_DETAIL: the clients' per-layer tile checksums on the error output.
    if (qEnvironmentVariableIsSet("ZK_SIM_DETAIL")) {
        for (auto& p : procs)
            std::fprintf(stderr, "%s\n", p->readAllStandardError().constData());
        std::fprintf(stderr, "%s\n", late->readAllStandardError().constData());
    }
    int late_cmds = -1;
    digests late_seen = parse(late->readAllStandardOutput(), &late_cmds);
    EXPECT_GT(late_cmds, 3 * ops);
    for (const auto& [user, digest] : seen[0])
        EXPECT_EQ(late_seen[user].toStdString(), digest.toStdString()) << "late joiner, user " << user;
}

} // namespace

class ChatConvergence : public ::testing::TestWithParam<uint32_t> {};

// Seed 1 paints on a plain image, seed 2 on one with folders.
TEST_P(ChatConvergence, ThreeClientsAndALateJoinerHoldTheSamePictures) { run_seed(GetParam(), 30); }

INSTANTIATE_TEST_SUITE_P(Seeds, ChatConvergence, ::testing::Values(1u, 2u));

// Painters cut off in the middle of a stroke, one by a lost connection, one by
// a refusal (a full history): the server stores their logouts and no end, and
// every copy drops the unfinished strokes alike: the creator's, a viewer's
// that watched them live and a late joiner's that replays the history all
// hold, for each of those painters, exactly its finished stroke.
TEST(ChatConvergence, StrokesCutByALostConnectionAndARefusalAreDroppedAlikeEverywhere)
{
    chat_test::app();
    install_paint_engine(); // for the lines and the pictures made here
    Server server;
    server.server_name = QStringLiteral("conv");
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    std::vector<std::unique_ptr<QProcess>> procs;
    // Two "done" lines end the run: the creator's and the closer's.
    procs.push_back(start_client(port, "ann", 71, 12, "creator", 2, 0));
    procs.push_back(start_client(port, "viewer", 72, 0, "late", 2, 0));
    // The creator has painted all it paints (the full history below must not refuse it).
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (server.images.empty())
                return false;
            for (const ImageCmd& c : server.images[0]->cmds)
                if (c.text == "m@done")
                    return true;
            return false;
        },
        60000));

    struct cut_painter {
        QStringList kept_lines; // what its picture must hold: a finished stroke and the brush settings
        int id = -1;
    };
    // Logs in, sends a finished stroke and the start of another, and is cut off by `cut_off`.
    auto paint_and_cut = [&](const QString& name, double x, double y,
                             const std::function<void(test::Client&)>& cut_off) {
        const QStringList done = chat_test::stroke_lines(x, y);
        QStringList cut = chat_test::stroke_lines(x + 30, y + 10, 12);
        const qsizetype begin = cut.indexOf(QStringLiteral("1"));
        EXPECT_GE(begin, 0);
        cut_painter p{done + cut.mid(0, begin), -1};
        cut = cut.mid(0, begin + 6);
        test::Client c(port);
        c.login(name);
        p.id = c.id;
        for (const QString& l : done + cut)
            c.send(("i:0:p@" + l).toUtf8());
        c.sync();
        cut_off(c);
        EXPECT_TRUE(test::wait_until([&] { return !server.users[size_t(p.id)]->online; }));
        QStringList kept;
        for (const ImageCmd& cmd : server.images[0]->cmds)
            if (cmd.user_id == p.id)
                kept << QString::fromUtf8(cmd.text);
        EXPECT_GE(kept.size(), done.size() + cut.size() + 1);
        EXPECT_EQ(kept.value(kept.size() - 1), "logout");
        EXPECT_EQ(kept.count("p@2"), done.count("2")); // no end of the server's
        return p;
    };
    const cut_painter lost = paint_and_cut("lost", 30, 30, [](test::Client& c) { c.socket.abort(); });
    const cut_painter refused = paint_and_cut("refused", 120, 80, [&](test::Client& c) {
        // Full even for a stroke's overdraft: the next line of the stroke is refused.
        const qint64 bound = server.max_history_bytes;
        server.max_history_bytes = server.history_bytes + server.logout_marks_ahead() - server.stroke_overdraft;
        c.send("i:0:p@9,1,2,2048");
        EXPECT_EQ(c.until("refused:").last(), "refused:history_full");
        EXPECT_TRUE(c.closed());
        server.max_history_bytes = bound;
    });

    test::Client closer(port);
    closer.login(QStringLiteral("closer"));
    closer.send("i:0:m@done");
    closer.sync();
    ASSERT_TRUE(wait_all(procs, 40000)) << "clients did not finish";
    procs.push_back(start_client(port, "late", 73, 0, "late", 2, 0));
    ASSERT_TRUE(wait_procs({procs.back().get()}, 30000)) << "late joiner did not finish";
    std::vector<report> seen = reports_of(procs);

    for (const cut_painter& p : {lost, refused}) {
        // What the painter's picture must hold: its finished stroke, nothing of the cut one.
        c_paint paint;
        c_pic expected(&paint, 0, 300, 200, false);
        expected.setup_layer_preset(0);
        expected.rebuild_layer_tree();
        expected.paint_engine()->use_shared_image_budget();
        auto* player = new c_chat_log_player(expected.paint_engine());
        expected.paint_mgr()->set_player(player);
        for (const QString& l : p.kept_lines)
            player->play(l, false);
        const QString want = picture_digest(&expected);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].pics.count(p.id), 1u) << "client " << i;
            EXPECT_EQ(seen[i].pics[p.id].toStdString(), want.toStdString()) << "client " << i << ", user " << p.id;
        }
    }
    for (size_t i = 1; i < seen.size(); ++i)
        for (const auto& [user, digest] : seen[0].pics)
            EXPECT_EQ(seen[i].pics[user].toStdString(), digest.toStdString()) << "client " << i << ", user " << user;
}

TEST(ChatConvergenceMany, SeedsFromTheEnvironment)
{
    const int seeds = qEnvironmentVariableIntValue("ZK_CONVERGENCE_SEEDS");
    if (seeds <= 0)
        GTEST_SKIP() << "set ZK_CONVERGENCE_SEEDS=n to run seeds 1..n";
    const int first = std::max(1, qEnvironmentVariableIntValue("ZK_CONVERGENCE_FIRST_SEED"));
    for (int s = first; s < first + seeds; ++s)
        run_seed(uint32_t(s), 100);
}

// The duplicate bomb (see the top). The bound: the bomber's share (128 MiB)
// and one layer of a 1024 x 1024 block beyond it (4 MiB), and 200 MiB for the
// program, the 12 MiB display, papers and histories. Without the budget the
// 150 copies alone would take 600 MiB.
TEST(ChatConvergence, DuplicateBombIsRefusedAlikeAndMemoryStaysBounded)
{
    constexpr int side = 2048, duplicates = 150, block_mb = 4;
    constexpr long share_mb = pic_user_share_bytes >> 20;
    constexpr long bound_kb = (share_mb + block_mb + 200) * 1024;
    // Redzones and the quarantine of freed blocks inflate the resident set:
    // the sanitizer build checks the refusals and the pictures only.
    const bool check_memory = !under_sanitizer();
    chat_test::app();
    Server server;
    const quint16 port = listen_for_bomb(server, side);
    ASSERT_NE(port, 0);

    const QStringList names = {"ann", "bob", "bomb"};
    std::vector<std::unique_ptr<QProcess>> procs;
    procs.push_back(start_client(port, names[0], 11, 20, "creator", 3, 0, side, side));
    procs.push_back(start_client(port, names[1], 12, 20, "painter", 3, 0, side, side));
    procs.push_back(start_client(port, names[2], 13, 3 + duplicates, "bomber", 3, 0, side, side));
    ASSERT_TRUE(wait_all(procs, 60000)) << "clients did not finish";
    auto late = start_client(port, "late", 1, 0, "late", 3, 0, side, side);
    procs.push_back(std::move(late));
    ASSERT_TRUE(wait_all(procs, 60000)) << "late joiner did not finish";

    std::vector<report> seen;
    for (size_t i = 0; i < procs.size(); ++i) {
        if (procs[i]->exitCode() != 0)
            ADD_FAILURE() << "client " << i << ": " << procs[i]->readAllStandardError().toStdString();
        else if (qEnvironmentVariableIsSet("ZK_SIM_DETAIL"))
            std::fprintf(stderr, "%s\n", procs[i]->readAllStandardError().constData());
        seen.push_back(parse_report(procs[i]->readAllStandardOutput()));
    }
    // The bomber's user is the one whose picture refused most.
    int bomber = -1;
    for (const auto& [user, n] : seen[2].refused)
        if (n > 0 && (bomber < 0 || n > seen[2].refused[bomber]))
            bomber = user;
    ASSERT_GE(bomber, 0) << "the bomber's own engine refused nothing";
    // Some 31 copies of a 4 MiB layer fit the share; the rest are refused.
    EXPECT_GT(seen[2].refused[bomber], duplicates - int(share_mb / block_mb));
    EXPECT_LT(seen[2].refused[bomber], duplicates);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "client " << i);
        ASSERT_GE(seen[i].pics.size(), 3u); // the late joiner holds its own, empty picture too
        // Only the bomber's own engine refuses: a refused copy is never sent.
        EXPECT_EQ(seen[i].refused[bomber], i == 2 ? seen[2].refused[bomber] : 0);
        EXPECT_EQ(seen[i].layers[bomber], seen[2].layers[bomber]);
        for (const auto& [user, digest] : seen[0].pics)
            EXPECT_EQ(seen[i].pics[user].toStdString(), digest.toStdString()) << "user " << user;
        EXPECT_GT(seen[i].rss_kb, 0);
        if (check_memory) {
            EXPECT_LT(seen[i].rss_kb, bound_kb);
        }
        std::fprintf(stderr, "client %zu: peak %ld MiB (bound %ld MiB)\n", i, seen[i].rss_kb / 1024, bound_kb / 1024);
    }
    // No replay refuses anything: what was sent fits everywhere.
    EXPECT_EQ(seen[0].first_refused, -1);
    EXPECT_EQ(seen[1].first_refused, -1);
    EXPECT_EQ(seen[3].first_refused, -1);
}

// The multi-user bomb (see the top): six bombers and a viewer on a 1024 x 1024
// image, each user's share scaled down to 32 MiB (8 written layers), then a
// late joiner. Every bomber fills its layer and duplicates it 100 times; each
// picture keeps what fits its share, refused alike everywhere. The bound of a
// client: 200 MiB for the program and, per picture, its share, one layer
// beyond it and its paper (2.5 layers), 4 MiB a layer, with the viewer's
// display; without the budget the copies alone would take 2.4 GiB.
TEST(ChatConvergence, ManyBombersAtOnceKeepEveryClientAliveAndWithinTheBound)
{
    constexpr int side = 1024, bombers = 6, duplicates = 100, layers_fit = 8;
    constexpr qint64 share = qint64(layers_fit) * side * side * 4;
    constexpr int pictures = bombers + 1;
    constexpr long bound_kb = (200 + pictures * (layers_fit + 3 + 3) * 4) * 1024L;
    chat_test::app();
    Server server;
    const quint16 port = listen_for_bomb(server, side);
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<QProcess>> procs;
    procs.push_back(
        start_client(port, QStringLiteral("view"), 1, 0, QStringLiteral("creator"), bombers + 1, 0, side, side, share));
    for (int i = 0; i < bombers; ++i)
        procs.push_back(start_client(port, QStringLiteral("bomb%1").arg(i), uint32_t(20 + i), 3 + duplicates,
                                     QStringLiteral("bomber"), bombers + 1, 0, side, side, share));
    ASSERT_TRUE(wait_all(procs, 120000)) << "clients did not finish";
    procs.push_back(
        start_client(port, QStringLiteral("late"), 1, 0, QStringLiteral("late"), bombers + 1, 0, side, side, share));
    ASSERT_TRUE(wait_all(procs, 120000)) << "late joiner did not finish";

    std::vector<report> seen = reports_of(procs);
    int refused_each = 0; // what one bomber's engine refused
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "client " << i);
        ASSERT_GE(seen[i].pics.size(), size_t(bombers));
        EXPECT_EQ(seen[i].memory_refused, 0);
        int bombed = 0;
        for (const auto& [user, n] : seen[i].refused)
            if (n > 0) {
                ++bombed;
                // Every bomber does the same: the same copies fit.
                if (refused_each == 0)
                    refused_each = n;
                EXPECT_EQ(n, refused_each) << "user " << user;
                EXPECT_GT(n, duplicates - layers_fit) << "user " << user;
            }
        EXPECT_LE(bombed, 1); // a bomber's own engine alone refuses: refused copies are never sent
        // Every client holds every bomber's picture (a bomber's client holds no other).
        ASSERT_EQ(seen[1].pics.size(), size_t(bombers));
        for (const auto& [user, digest] : seen[1].pics)
            EXPECT_EQ(seen[i].pics[user].toStdString(), digest.toStdString()) << "user " << user;
        if (!under_sanitizer()) {
            EXPECT_LT(seen[i].rss_kb, bound_kb);
        }
        std::fprintf(stderr, "client %zu: peak %ld MiB (bound %ld MiB)\n", i, seen[i].rss_kb / 1024, bound_kb / 1024);
    }
}

// The memory limit, a last guard: three bombers fill their layers on a 1024 x
// 1024 image (each picture up to 8 layers of 4 MiB by its share, with its
// history and paper), watched by a viewer whose process may hold 24 MiB of
// picture memory. The viewer stays alive, refuses lines, tells its user once and
// replays every later line to the end (the bombers' "done"); the other clients,
// under the machine's limit, refuse nothing and agree.
TEST(ChatConvergence, ViewerAtItsMemoryLimitRefusesLinesAndGoesOn)
{
    constexpr int side = 1024, bombers = 3, duplicates = 20, layers_fit = 8, viewer_mb = 24;
    constexpr qint64 share = qint64(layers_fit) * side * side * 4;
    chat_test::app();
    Server server;
    const quint16 port = listen_for_bomb(server, side);
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<QProcess>> procs;
    procs.push_back(start_client(port, QStringLiteral("view"), 1, 0, QStringLiteral("creator"), bombers + 1, 0, side,
                                 side, share, viewer_mb));
    for (int i = 0; i < bombers; ++i)
        procs.push_back(start_client(port, QStringLiteral("bomb%1").arg(i), uint32_t(20 + i), 3 + duplicates,
                                     QStringLiteral("bomber"), bombers + 1, 0, side, side, share));
    ASSERT_TRUE(wait_all(procs, 120000)) << "clients did not finish";

    std::vector<report> seen = reports_of(procs);
    const report& viewer = seen[0];
    EXPECT_GT(viewer.memory_refused, 0);
    EXPECT_EQ(viewer.memory_notices, 1);
    EXPECT_GE(viewer.pics.size(), size_t(bombers)); // its report comes only when every line was replayed
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "client " << i);
        EXPECT_EQ(seen[i].memory_refused, 0);
        EXPECT_EQ(seen[i].memory_notices, 0);
        ASSERT_EQ(seen[i].pics.size(), size_t(bombers));
        for (const auto& [user, digest] : seen[1].pics)
            EXPECT_EQ(seen[i].pics[user].toStdString(), digest.toStdString()) << "user " << user;
    }
}

// Sparse painters beside bombers (see the top) on the server's default 1600 x
// 1600 image with the preset of small folders (15 entries): two users add 120
// layers and folders each, painting thin lines on some, while two bombers fill
// a layer and copy it until their share (that of the seven raster layers of
// the preset written whole, some 70 MiB) refuses; then
// a late joiner. The sparse painters end with more than 100 layers and no
// refusal anywhere; the bombers are refused alike on every client, and every
// copy of every picture is the same.
TEST(ChatConvergence, SparsePaintersWithManyLayersBesideBombersAreRefusedNothing)
{
    constexpr int side = 1600, sparse_ops = 120, duplicates = 40, preset = 3, clients = 5;
    constexpr qint64 share = qint64(32) << 20; // below the preset's floor, which rules
    chat_test::app();
    Server server;
    const quint16 port = listen_for_bomb(server, side);
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<QProcess>> procs;
    const auto start = [&](const QString& name, uint32_t seed, int ops, const QString& role) {
        procs.push_back(start_client(port, name, seed, ops, role, clients, preset, side, side, share));
    };
    start(QStringLiteral("view"), 1, 0, QStringLiteral("creator"));
    for (int i = 0; i < 2; ++i) {
        start(QStringLiteral("sparse%1").arg(i), uint32_t(30 + i), sparse_ops, QStringLiteral("sparse"));
        start(QStringLiteral("bomb%1").arg(i), uint32_t(40 + i), 3 + duplicates, QStringLiteral("bomber"));
    }
    ASSERT_TRUE(wait_all(procs, 120000)) << "clients did not finish";
    start(QStringLiteral("late"), 1, 0, QStringLiteral("late"));
    ASSERT_TRUE(wait_all(procs, 120000)) << "late joiner did not finish";

    std::vector<report> seen = reports_of(procs);
    ASSERT_EQ(seen.size(), size_t(clients + 1));
    const report& viewer = seen[0];
    ASSERT_EQ(viewer.pics.size(), size_t(clients));
    int sparse = 0;
    for (const auto& [user, layers] : viewer.layers) {
        EXPECT_EQ(viewer.refused.at(user), 0) << "user " << user; // a refused copy is never sent
        if (layers > 100)
            ++sparse;
    }
    EXPECT_EQ(sparse, 2);
    // The bombers' own engines refused their copies past the share.
    std::set<int> bombed;
    for (size_t i = 1; i < seen.size(); ++i)
        for (const auto& [user, n] : seen[i].refused)
            if (n > 0) {
                bombed.insert(user);
                EXPECT_LT(viewer.layers.at(user), 40) << "user " << user;
            }
    EXPECT_EQ(bombed.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "client " << i);
        report& r = seen[i];
        for (const auto& [user, digest] : viewer.pics) {
            if (!r.pics.count(user))
                continue; // a client holds only the pictures of users who drew before it left
            EXPECT_EQ(r.pics[user].toStdString(), digest.toStdString()) << "user " << user;
            EXPECT_EQ(r.layers[user], viewer.layers.at(user)) << "user " << user;
        }
    }
    EXPECT_GE(seen.back().pics.size(), size_t(clients)); // the late joiner holds every painter's
    for (const auto& [user, layers] : viewer.layers)
        std::fprintf(stderr, "user %d: %d layers, %d refused\n", user, layers, viewer.refused.at(user));
}
