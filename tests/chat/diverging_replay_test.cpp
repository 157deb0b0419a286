// Paint-log sequences whose copies once differed between clients (see
// data/diverging/README.md), replayed as a viewer's tab plays them with the
// shared-image layer budget on: whatever the viewer's display did meanwhile
// (never repainted, repainted after every line or every 97 lines, the image
// saved every 97 lines), every replay must end with the same layers, bytes,
// properties, selection and refused lines, and agree at checkpoints between
// strokes on the way.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <ostream>
#include <string>
#include <vector>

#include "fixture_replay.h"
#include "platform/sanitizer.h"

namespace {

using fixture_replay::display_mode;
using fixture_replay::fixture;

struct case_row {
    fixture f;
    std::vector<display_mode> modes; // each compared with a replay that never repaints
    // Minutes under the sanitizers: replayed by the plain build only (the
    // sanitizer build replays the small files and the random sequences).
    bool heavy = false;
};

constexpr bool under_sanitizer = zk::sys::address_sanitizer;

const case_row cases[] = {
    {{"pickup-carry.lines", 256, 256, 0},
     {fixture_replay::repaint_each_line, fixture_replay::repaint_97, fixture_replay::save_97}},
    {{"folder-undo-share.lines", 2048, 2048, 0},
     {fixture_replay::repaint_each_line, fixture_replay::repaint_97, fixture_replay::save_97},
     true},
    {{"repaint-differs.lines", 640, 480, 3}, {fixture_replay::repaint_97}, true},
    {{"folders-old-new.lines", 640, 480, 1}, {fixture_replay::repaint_97, fixture_replay::save_97}},
};

void PrintTo(const case_row& row, std::ostream* os) { *os << row.f.file; }

class DivergingReplay : public ::testing::TestWithParam<case_row> {};

std::string name_of(const ::testing::TestParamInfo<case_row>& info)
{
    std::string n = info.param.f.file;
    n = n.substr(0, n.find('.'));
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
}

} // namespace

TEST_P(DivergingReplay, EveryDisplayModeReplaysAlike)
{
    const case_row& row = GetParam();
    if (row.heavy && under_sanitizer)
        GTEST_SKIP() << row.f.file << " is replayed by the plain build";
    const QStringList lines = fixture_replay::read_lines(QStringLiteral(ZK_TEST_DATA_DIR "/diverging/") + row.f.file);
    ASSERT_GT(lines.size(), 100) << "missing or unreadable " << row.f.file;
    QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const fixture_replay::replay_state base = fixture_replay::replay(row.f, lines, fixture_replay::never);
    EXPECT_EQ(base.lines, lines.size());
    for (const display_mode& mode : row.modes) {
        const fixture_replay::replay_state other = fixture_replay::replay(row.f, lines, mode);
        EXPECT_EQ(fixture_replay::first_difference(base, other), "")
            << row.f.file << ": never repainted against " << mode.name;
    }
    qInstallMessageHandler(old);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DivergingReplay, ::testing::ValuesIn(cases), name_of);

// folders-old-new.lines: the strokes on a folder at lines 2,966-3,020 read the
// folder into their paper, and the brush's alpha mix carries the mean alpha it
// saw from stroke to stroke into the stroke on a raster layer at lines
// 10,300-10,305. An older build read the folder's own tiles there, which still
// held what a display had composed and an earlier stroke had left on the
// folder; the picture below is the one whose folder strokes read the folder
// as its members compose it then, the same on every client.
TEST(DivergingReplay, FoldersOldNewEndsWithTheMembersComposite)
{
    const fixture_replay::fixture f{"folders-old-new.lines", 640, 480, 1};
    const QStringList lines = fixture_replay::read_lines(QStringLiteral(ZK_TEST_DATA_DIR "/diverging/") + f.file);
    ASSERT_GT(lines.size(), 10000);
    QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    fixture_replay::viewer v(f);
    QStringList refused;
    for (int i = 0; i < lines.size(); ++i)
        v.play(lines[i], i + 1, refused);
    qInstallMessageHandler(old);
    EXPECT_TRUE(refused.isEmpty()) << refused.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(picture_digest(v.pic()), QStringLiteral("45741852e4015f0f684707dfb4ef631c4754daed"));
}
