/*
 * Checks the swatch control: the grid it lays out for a width, how clicks with Shift, Alt and Ctrl
 * take colours from or store them into the global palettes in g_swatch_palettes, and how the
 * palette files config/cols00.act to cols04.act are read when a control is made and written when
 * it is destroyed. The file cases cover short and long files, missing ones, a full disk, a symlink
 * and paths that are directories. A palette with no readable file starts white.
 */
#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <memory>

#include "paint/color_mgr.h"
#include "core_app.h"
#include "full_disk.h"
#include "panel_fixture.h"
#include "ui/swatch.h"

namespace {

class Swatches : public PanelTest {
protected:
    // Palette i's file; the fixed 0 before %1 gives cols00.act to cols04.act for i 0 to 4.
    QString file(int i) const { return path(QStringLiteral("config/cols0%1.act").arg(i)); }
    // 256 colours (i, 255 - i, 7), optionally cut or with a trailer.
    static std::string act_bytes(size_t size)
    {
        // Each colour is three bytes, so 256 entries fill 768 bytes and the four trailer bytes
        // make 772; resize then cuts to size or pads with zero bytes, so act_bytes(30) keeps
        // colours 0-9.
        std::string b;
        for (int i = 0; i < 256; ++i)
            b += {char(i), char(255 - i), char(7)};
        b += "\1\0\xff\xff";
        b.resize(size, '\0');
        return b;
    }
    static rgb24 white() { return rgb24(255, 255, 255); }
};

TEST_F(Swatches, GeometryFollowsTheWidth)
{
    TSwatchControl ctrl;
    // At width 200 the body has 18 columns of 11-pixel cells (198) and 15 rows, since 18 * 15 =
    // 270 covers 256 cells; the body is 166 high under a 21-pixel tab strip, so the control is 187
    // high.
    ctrl.resize(200, 10);
    ctrl.layout();
    EXPECT_EQ(ctrl.body()->columns, 18);
    EXPECT_EQ(ctrl.body()->rows, 15);
    EXPECT_EQ(ctrl.height(), 21 + 166);
    EXPECT_EQ(ctrl.height_for_width(200), 187);
    EXPECT_EQ(ctrl.tabs()->tab(1)->geometry(), QRect(24, 0, 24, 21));
    EXPECT_EQ(ctrl.body()->geometry(), QRect(0, 21, 199, 166));
    EXPECT_EQ(ctrl.body()->cell_at(0, 0), 0);
    EXPECT_EQ(ctrl.body()->cell_at(198, 165), 255); // the grey cells past the end clamp to 255
    // With 11-pixel cells, (12, 12) is column 1, row 1: cell 1 * 18 + 1 = 19.
    EXPECT_EQ(ctrl.body()->cell_at(12, 12), 19);

    // At width 8 not one cell fits, yet the body keeps one column, so it has 256 rows and the
    // control widens to 12.
    ctrl.resize(8, 10);
    ctrl.layout();
    EXPECT_EQ(ctrl.body()->columns, 1);
    EXPECT_EQ(ctrl.body()->rows, 256);
    EXPECT_EQ(ctrl.width(), 12);
}

TEST_F(Swatches, ClicksSetColoursByTheKeysHeld)
{
    c_color_mgr* mgr = app->color_mgr.get();
    TSwatchControl ctrl;
    color_entry* pal = g_swatch_palettes[0];
    for (int i = 0; i < 256; ++i)
        pal[i] = color_entry(hsv(i, 100, uint8_t(i)));
    ctrl.resize(176, 10); // 16 columns: cell k at (k % 16 * 11, k / 16 * 11)
    ctrl.layout();
    // Each click starts from active (1, 2, 3) and inactive (4, 5, 6), so every check shows what
    // that click alone changed; mods sets the keys read as held, and the click lands 5 pixels
    // inside cell k.
    auto click = [&](int k, Qt::KeyboardModifiers keys) {
        mods = keys;
        mgr->set_active_rgb(rgb24(1, 2, 3));
        mgr->set_inactive_rgb(rgb24(4, 5, 6));
        ctrl.body()->mouse_down(k % 16 * 11 + 5, k / 16 * 11 + 5);
        EXPECT_EQ(ctrl.body()->selected, k);
    };
    click(10, Qt::NoModifier);
    EXPECT_EQ(mgr->active_rgb(), pal[10].rgb);
    EXPECT_EQ(mgr->inactive_rgb(), rgb24(4, 5, 6));
    // Shift sets the active colour from the cell and the inactive one from the next cell, 11.
    click(10, Qt::ShiftModifier);
    EXPECT_EQ(mgr->active_rgb(), pal[10].rgb);
    EXPECT_EQ(mgr->inactive_rgb(), pal[11].rgb);
    // The last cell has no next one, so Shift uses cell 255 for both.
    click(255, Qt::ShiftModifier);
    EXPECT_EQ(mgr->active_rgb(), pal[255].rgb);
    EXPECT_EQ(mgr->inactive_rgb(), pal[255].rgb);
    // Alt leaves the active colour and sets only the inactive one from the cell.
    click(10, Qt::AltModifier);
    EXPECT_EQ(mgr->active_rgb(), rgb24(1, 2, 3));
    EXPECT_EQ(mgr->inactive_rgb(), pal[10].rgb);
    click(12, Qt::ShiftModifier | Qt::AltModifier); // neither "shift" nor "alt"
    EXPECT_EQ(mgr->active_rgb(), pal[12].rgb);
    EXPECT_EQ(mgr->inactive_rgb(), rgb24(4, 5, 6));
    // Ctrl stores the active colour and its HSV into the cell instead of reading it; both current
    // colours stay as they were.
    click(20, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pal[20].rgb, rgb24(1, 2, 3));
    EXPECT_EQ(pal[20].hsv_value, mgr->active_hsv());
    EXPECT_EQ(mgr->active_rgb(), rgb24(1, 2, 3));
    EXPECT_EQ(mgr->inactive_rgb(), rgb24(4, 5, 6));

    // Clicking tab 2 makes it current and switches the body to palette 2.
    ctrl.tabs()->tab(2)->mouse_down(1, 1);
    EXPECT_EQ(ctrl.tabs()->current(), 2);
    EXPECT_EQ(ctrl.body()->palette(), g_swatch_palettes[2]);
}

TEST_F(Swatches, FilesLoadAndAreRewrittenAtDestruction)
{
    zk_test::write_bytes(file(0), act_bytes(768));
    zk_test::write_bytes(file(1), act_bytes(772)); // with the trailer
    zk_test::write_bytes(file(2), act_bytes(30));  // ten colours
    {
        TSwatchControl ctrl;
        // Colour i is (i, 255 - i, 7), so entry 5 is (5, 250, 7), and its HSV is computed from
        // that RGB on load.
        EXPECT_EQ(g_swatch_palettes[0][5].rgb, rgb24(5, 250, 7));
        EXPECT_EQ(g_swatch_palettes[0][5].hsv_value, zk::rgb_to_hsv(5, 250, 7));
        // File 1's trailer is ignored: entry 255 still reads (255, 0, 7).
        EXPECT_EQ(g_swatch_palettes[1][255].rgb, rgb24(255, 0, 7));
        EXPECT_EQ(g_swatch_palettes[2][9].rgb, rgb24(9, 246, 7));
        // Entries past the ten colours read from file 2 are white.
        EXPECT_EQ(g_swatch_palettes[2][10].rgb, white());
        EXPECT_EQ(g_swatch_palettes[3][0].rgb, white()); // missing file
        EXPECT_EQ(g_swatch_palettes[3][0].hsv_value, hsv(0, 0, 255));
    }
    const std::string whole = act_bytes(768);
    // Every palette is written back as exactly 768 bytes, so file 1 loses its trailer.
    EXPECT_EQ(zk_test::read_bytes(file(0)), whole);
    EXPECT_EQ(zk_test::read_bytes(file(1)), whole);
    std::string short_then_white = whole.substr(0, 30);
    // File 2 is written with its ten colours and white, 0xff bytes, for the rest.
    short_then_white.resize(768, '\xff');
    EXPECT_EQ(zk_test::read_bytes(file(2)), short_then_white);
    // Palette 4 had no file and is written all white.
    EXPECT_EQ(zk_test::read_bytes(file(4)), std::string(768, '\xff'));
}

// The palettes written at exit on a full disk: every old file kept as it was,
// each failure traced.
TEST_F(Swatches, FullDiskAtExitKeepsTheOldFiles)
{
    // All five files hold known content, so any partial write would show in the comparison below.
    for (int i = 0; i < 5; ++i)
        zk_test::write_bytes(file(i), act_bytes(768));
    auto ctrl = std::make_unique<TSwatchControl>();
    // Palette 2 now differs from its file.
    g_swatch_palettes[2][0].rgb = rgb24(1, 1, 1);
    zk_test::debug_capture trace;
    {
        // The disk is full only while the control is destroyed, so every save it makes then fails.
        zk_test::disk_full full;
        ctrl.reset();
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(zk_test::read_bytes(file(i)), act_bytes(768)) << i;
    // One traced save error per palette file, five in all.
    EXPECT_EQ(trace.captured.filter("swatch save error").size(), 5) << trace.captured.join("\n").toStdString();
    // Exactly five files remain in config: the failed saves leave nothing else beside the old
    // ones.
    EXPECT_EQ(QDir(path("config")).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

// A palette file linked elsewhere: the link is replaced, what it points at is untouched.
TEST_F(Swatches, ALinkedPaletteIsReplacedNotFollowed)
{
    namespace fs = std::filesystem;
    const std::string elsewhere = path("elsewhere.bin").toStdString();
    zk_test::write_bytes(QString::fromStdString(elsewhere), "not a palette");
    ASSERT_TRUE(QDir().mkpath(path("config")));
    // Palette 4's file is a symlink to a file that is not a palette.
    fs::create_symlink(elsewhere, file(4).toStdString());
    {
        TSwatchControl ctrl;
    }
    // The link's target keeps its bytes; the save replaced the link itself with a regular 768-byte
    // file.
    EXPECT_EQ(zk_test::read_bytes(QString::fromStdString(elsewhere)), "not a palette");
    EXPECT_FALSE(QFileInfo(file(4)).isSymLink());
    EXPECT_EQ(zk_test::read_bytes(file(4)).size(), 768u);
}

TEST_F(Swatches, AnUnreadableFileIsNotReplacedUnlessEdited)
{
    ASSERT_TRUE(QDir().mkpath(file(1))); // exists, cannot be read as a file
    ASSERT_TRUE(QDir().mkpath(file(3)));
    {
        TSwatchControl ctrl;
        EXPECT_EQ(g_swatch_palettes[1][0].rgb, white());
        ctrl.resize(176, 10);
        ctrl.layout();
        // Makes tab 3 current, then Ctrl-clicks cell 0 so palette 3 is edited.
        ctrl.tabs()->tab(3)->mouse_down(1, 1);
        mods = Qt::ControlModifier;
        ctrl.body()->mouse_down(1, 1); // edits palette 3: its save is attempted and fails
        // Palette 1 was not edited, so it may not be saved over its unreadable path; palette 3 was
        // edited, so its save is tried; palette 0 just had no file.
        EXPECT_FALSE(ctrl.tabs()->tab(1)->may_save());
        EXPECT_TRUE(ctrl.tabs()->tab(3)->may_save());
        EXPECT_TRUE(ctrl.tabs()->tab(0)->may_save());
    }
    // Both directories survive: the save of palette 3 failed and left its path as it was.
    EXPECT_TRUE(QFileInfo(file(1)).isDir());
    EXPECT_TRUE(QFileInfo(file(3)).isDir());
    // The palettes whose files were merely missing are written out whole.
    for (int i : {0, 2, 4})
        EXPECT_EQ(zk_test::read_bytes(file(i)).size(), 768u) << i;
}

} // namespace
