// Convergence: the relay server core and three chat clients, each in its own
// process, paint, change layers, undo, clear and chat at random moments over
// 127.0.0.1. At the end every user's picture must be byte-identical on every
// client, and a fourth client that joins late and replays the whole history
// must hold the same pictures.
//
// CI runs two fixed seeds; ZK_CONVERGENCE_SEEDS=n runs n seeds with longer sessions
// (from ZK_CONVERGENCE_FIRST_SEED, 1 by default).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "chat_fixture.h"
#include "server/server.h"
#include "server/server_fixture.h"

namespace {

using digests = std::map<int, QString>;   // user id -> picture digest

struct sim_run {
    std::unique_ptr<QProcess> process;
    QByteArray out;
};

std::unique_ptr<QProcess> start_client(quint16 port, const QString& name, uint32_t seed, int ops,
                                       const QString& role, int painters, int preset)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(QStringLiteral(ZK_BIN_DIR "/chat_sim_client"),
             {QString::number(port), name, QString::number(seed), QString::number(ops), role,
              QString::number(painters), QString::number(preset)});
    return p;
}

digests parse(const QByteArray& out, int* cmds)
{
    digests d;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[0] == "pic")
            d[f[1].toInt()] = QString::fromLatin1(f[2]);
        else if (f.size() == 2 && f[0] == "cmds")
            *cmds = f[1].toInt();
    }
    return d;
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
        procs.push_back(start_client(port, names[i], seed * 10 + uint32_t(i), ops, i == 0 ? "creator" : "painter",
                                     3, preset));
    const bool finished = test::wait_until(
        [&] {
            for (auto& p : procs)
                if (p->state() != QProcess::NotRunning)
                    return false;
            return true;
        },
        40000);
    for (auto& p : procs)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(2000);
        }
    ASSERT_TRUE(finished) << "clients did not finish";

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
    const bool late_done = test::wait_until([&] { return late->state() == QProcess::NotRunning; }, 30000);
    if (!late_done) {
        late->kill();
        late->waitForFinished(2000);
    }
    ASSERT_TRUE(late_done) << "late joiner did not finish";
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

TEST(ChatConvergenceMany, SeedsFromTheEnvironment)
{
    const int seeds = qEnvironmentVariableIntValue("ZK_CONVERGENCE_SEEDS");
    if (seeds <= 0)
        GTEST_SKIP() << "set ZK_CONVERGENCE_SEEDS=n to run seeds 1..n";
    const int first = std::max(1, qEnvironmentVariableIntValue("ZK_CONVERGENCE_FIRST_SEED"));
    for (int s = first; s < first + seeds; ++s)
        run_seed(uint32_t(s), 100);
}
