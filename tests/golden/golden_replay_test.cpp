// Golden replay: checked-in paint log sequences (every tool, tip, texture,
// rotation mode, jitter, pressure curves, lattice, every blend key, merge-down,
// undo) replay to the layer hashes stored with them. The in-process replay
// tests compare two pictures of one binary; this one compares with what the
// project's reference build made, so a compiler, flag, processor or math
// library that changes one bit of the replay path is caught here. CI runs it on
// the normal build and on the replay-path libraries built again for x86-64-v3
// with -O3 and with clang.
#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include "golden_replay.h"
#include "picture/blend.h"

namespace {

QStringList read_hashes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class GoldenReplay : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        s_old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        s_res = new golden::resources;
    }
    static void TearDownTestSuite()
    {
        delete s_res;
        qInstallMessageHandler(s_old);
    }
    static inline golden::resources* s_res = nullptr;
    static inline QtMessageHandler s_old = nullptr;
};

std::string first_difference(const QStringList& got, const QStringList& want)
{
    for (qsizetype i = 0; i < std::max(got.size(), want.size()); ++i) {
        const QString g = i < got.size() ? got[i] : QStringLiteral("(none)");
        const QString w = i < want.size() ? want[i] : QStringLiteral("(none)");
        if (g != w)
            return "line " + std::to_string(i) + ":\n  got  " + g.toStdString() + "\n  want " + w.toStdString();
    }
    return {};
}

} // namespace

TEST_P(GoldenReplay, ReplaysToTheStoredLayerHashes)
{
    const QString base = QStringLiteral(ZK_TEST_DATA_DIR "/") + GetParam();
    const QStringList lines = golden::read_lines(base + ".lines.qz");
    const QStringList want = read_hashes(base + ".hashes");
    ASSERT_GT(lines.size(), 1000) << "missing or unreadable " << (base + ".lines.qz").toStdString();
    ASSERT_FALSE(want.isEmpty());
    // Both kernel families, as peers on different processors replay (the
    // vector ones alone in the sanitizer build).
#ifdef ZK_GOLDEN_ONE_PASS
    const bool passes[] = {true};
#else
    const bool passes[] = {false, true};
#endif
    for (bool vector : passes) {
        set_use_sse2(vector);
        set_use_avx2(vector); // refused where the processor lacks it
        const golden::replay_result got = golden::replay(lines);
        EXPECT_EQ(got.rejected, 0);
        EXPECT_EQ(first_difference(got.hashes, want), "")
            << GetParam() << (vector ? ", vector kernels" : ", plain kernels");
    }
    set_use_sse2(false);
    set_use_avx2(false);
}

// The arithmetic below the sequences, on many inputs at once.
TEST(GoldenNumerics, DigestsMatchTheStoredOnes)
{
    const QStringList want = read_hashes(QStringLiteral(ZK_TEST_DATA_DIR "/numerics.hashes"));
    ASSERT_FALSE(want.isEmpty());
    EXPECT_EQ(first_difference(golden::numeric_digests(), want), "");
}

INSTANTIATE_TEST_SUITE_P(Sequences, GoldenReplay, ::testing::ValuesIn(golden::sequences));
