/*
 * Tests parse_named_color and CNamedColorList. The parser splits a line into a name and a colour
 * given as #rrggbb hex or as @r,g,b decimals. The list loads a file of such lines, keeps only the
 * lines that parse and applies the chosen row's colour as the active colour of c_color_mgr.
 * Reading stops at max_file_bytes and drops a line cut by that cap, and the shipped list must
 * parse line for line.
 */
#include <QItemSelectionModel>

#include "paint/color_mgr.h"
#include "panel_fixture.h"
#include "ui/named_color_list.h"

namespace {

TEST(NamedColorParser, LinesGiveNamesAndColoursOrAreSkipped)
{
    struct row {
        const char* line;
        bool ok;
        const char* name;
        rgb24 color;
    };
    // The name is everything before the mark, spaces kept ("white "). Hex needs six digits in any
    // case, and digits after the six are ignored, as in navy. Decimals may be split by commas or
    // spaces but may not start with a blank; 300 wraps to 300 - 256 = 44, and the overflowing
    // value is expected to read as 0.
    const row rows[] = {
        {"white #ffffff", true, "white ", rgb24(255, 255, 255)},
        {"#123456", true, "", rgb24(18, 52, 86)},
        {"navy#000080ff", true, "navy", rgb24(0, 0, 128)},
        {"Mixed#AbCdEf", true, "Mixed", rgb24(171, 205, 239)},
        {"short#12345", false, "", rgb24()},
        {"no mark at all", false, "", rgb24()},
        {"bad#12g456", false, "", rgb24()},
        {"bad#-12345", false, "", rgb24()},
        {"grey@128,128,128", true, "grey", rgb24(128, 128, 128)},
        {"grey@128 128 128", true, "grey", rgb24(128, 128, 128)},
        {"blank@ 1,2,3", false, "", rgb24()},
        {"two@1,2", false, "", rgb24()},
        {"wrap@300,0,0", true, "wrap", rgb24(44, 0, 0)},
        {"huge@99999999999999999999,1,2", true, "huge", rgb24(0, 1, 2)},
        {"桜色#fef4f4", true, "桜色", rgb24(254, 244, 244)},
        {"a@b#010203", false, "", rgb24()}, // "@" comes first: no number after it
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string name;
        rgb24 color;
        const bool ok = parse_named_color(r.line, name, color);
        EXPECT_EQ(ok, r.ok);
        if (ok) {
            EXPECT_EQ(name, r.name);
            EXPECT_EQ(color, r.color);
        }
    }
}

using NamedColors = PanelTest;

TEST_F(NamedColors, LoadsTheFileAndAppliesTheChosenRow)
{
    // CRLF and LF endings both work; the blank line and "skip me" are dropped, leaving three rows,
    // and the name before " #" keeps its space.
    zk_test::write_bytes(path("color_list/col.txt"), "赤#ff0000\r\nskip me\r\n\r\n緑@0,255,0\n青 #0000ff");
    CNamedColorList list;
    list.load(path("color_list/col.txt").toStdString());
    ASSERT_EQ(list.model()->rowCount(), 3);
    EXPECT_EQ(list.model()->data(list.model()->index(0, 0)).toString(), QStringLiteral("赤"));
    EXPECT_EQ(list.model()->data(list.model()->index(2, 0)).toString(), QStringLiteral("青 "));

    c_color_mgr* mgr = app->color_mgr.get();
    auto choose = [&](int row) {
        list.selectionModel()->setCurrentIndex(list.model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    };
    choose(1);
    EXPECT_EQ(mgr->active_rgb(), rgb24(0, 255, 0));
    mgr->set_active_rgb(rgb24(1, 1, 1));
    choose(1); // the current row again: no change reported, nothing applied
    EXPECT_EQ(mgr->active_rgb(), rgb24(1, 1, 1));
    // Moving to another row and back applies green again.
    choose(0);
    choose(1);
    EXPECT_EQ(mgr->active_rgb(), rgb24(0, 255, 0));

    CNamedColorList missing;
    // A missing file leaves the list empty.
    missing.load(path("color_list/none.txt").toStdString());
    EXPECT_EQ(missing.model()->rowCount(), 0);
}

TEST_F(NamedColors, OnlyTheFirstMebibyteIsRead)
{
    std::string text;
    const std::string line = "grey@128,128,128\n"; // 17 bytes
    // Fills the text with whole 17-byte lines up to the cap, never past it.
    while (text.size() + line.size() <= size_t(CNamedColorList::max_file_bytes))
        text += line;
    const size_t whole_lines = text.size() / line.size();
    // Straddles the cap: cut there it would read as (100, 100, 100).
    text += "cut@100,100,1009\nafter#010101\n";
    zk_test::write_bytes(path("col.txt"), text);
    CNamedColorList list;
    list.load(path("col.txt").toStdString());
    // Only the whole lines are read; the cut line and the one after it are gone, so the last row
    // is still grey.
    EXPECT_EQ(size_t(list.model()->rowCount()), whole_lines);
    EXPECT_EQ(list.model()->data(list.model()->index(int(whole_lines) - 1, 0)).toString(), QStringLiteral("grey"));
}

} // namespace

namespace {

// Every line of the shipped list is a colour.
TEST_F(NamedColors, TheShippedListReadsWhole)
{
    // ZK_SOURCE_DIR is a compile-time string; the list must give one row per newline, so every
    // line must parse and the file must end with a newline.
    const std::string shipped = ZK_SOURCE_DIR "/resources/color_list/col.txt";
    const std::string text = zk_test::read_bytes(QString::fromStdString(shipped));
    ASSERT_FALSE(text.empty());
    CNamedColorList list;
    list.load(shipped);
    EXPECT_EQ(list.model()->rowCount(), int(std::count(text.begin(), text.end(), '\n')));
}

} // namespace
