/*
 * Tests the brush manager, which scans a resource root's brush_bitmap and texture folders into
 * lists of tip sources and textures, finds them by name and folder, and decodes their images only
 * when load() is called. A scan creates records that hold only folder, name and path. load() later
 * either fills the image or sets failed. The tip size rule and the texture wrap mask are tested as
 * free functions apart from the manager. Every test builds its files in a QTemporaryDir, except
 * the last one, which reads the resources shipped in the source tree.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "base/dib24.h"
#include "paint/brush_mgr.h"
#include "paint/brush_tip.h"

namespace {

// Writes a grey image of w × h (value v) as PNG or BMP by the extension.
void write_image(const QString& path, int w, int h, int v = 0)
{
    // mkpath creates nested folders such as 自然/deeper, so one call can place a file at any depth
    // of the test tree.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(w, h, QImage::Format_RGB888);
    // All three channels get the same value, so loaders that read one channel see exactly v.
    img.fill(QColor(v, v, v));
    // ASSERT in a void helper returns only from the helper; the failure is still recorded against
    // the calling test.
    ASSERT_TRUE(img.save(path)) << path.toStdString();
}

// Joins folder and name of each source as "folder:name", so one comparison checks both the order
// and the folder tags.
std::vector<std::string> names_of(const c_brush_mgr& m)
{
    std::vector<std::string> v;
    for (const auto& s : m.sources())
        v.push_back(s->folder + ":" + s->name);
    return v;
}

} // namespace

// The tree mixes cases the scan must tell apart: a file without extension, a name with two dots,
// the same name in two folders, a file two levels deep, and a texture folder beside the tips.
TEST(BrushMgr, ScanListsTopLevelFirstThenSubFoldersByName)
{
    QTemporaryDir dir;
    const QString tips = dir.path() + "/brush_bitmap/";
    write_image(tips + "円2.bmp", 4, 4);
    write_image(tips + "BARK1.png", 4, 4);
    write_image(tips + "a.b.png", 4, 4);
    write_image(tips + "自然/BARK1.png", 4, 4);
    write_image(tips + "自然/deeper/hidden.png", 4, 4);
    write_image(tips + "b/x.bmp", 4, 4);
    QFile noext(tips + "plain");
    ASSERT_TRUE(noext.open(QIODevice::WriteOnly));
    noext.close();
    write_image(dir.path() + "/texture/grain.png", 4, 4);

    c_brush_mgr m;
    m.scan_folders(dir.path());
    // Top-level files carry folder "/" and come before sub-folders, and sub-folders follow in name
    // order ("b" before "自然"). Only the last extension is removed ("a.b"). The file without
    // extension and everything under "deeper" are not listed.
    EXPECT_EQ(names_of(m), (std::vector<std::string>{"/:円2", "/:BARK1", "/:a.b", "b:x", "自然:BARK1"}));
    ASSERT_EQ(m.textures().size(), 1u);
    EXPECT_EQ(m.textures()[0]->folder, "/");
    // Three folders match the three folder tags in the list above; "deeper" is not counted.
    EXPECT_EQ(m.tip_folders().count(), 3);

    // Look-up: exact folder first, then the first of the name anywhere.
    EXPECT_EQ(m.find_source("BARK1", "自然")->folder, "自然");
    // An unknown folder falls back to the first source with that name, which is the top-level
    // BARK1 because top-level entries come first.
    EXPECT_EQ(m.find_source("BARK1", "other")->folder, "/");
    // An empty folder and "/" both pick the top-level entry.
    EXPECT_EQ(m.find_source("円2", "")->folder, "/");
    EXPECT_EQ(m.find_source("円2", "/")->folder, "/");
    EXPECT_EQ(m.find_source("../円2", ""), nullptr); // a name never becomes a path
    // hidden.png sits two levels deep and was never listed, so no look-up reaches it.
    EXPECT_EQ(m.find_source("hidden", ""), nullptr);
    // The texture is found although the folder given does not exist.
    EXPECT_EQ(m.find_texture("grain", "whatever")->name, "grain");
    EXPECT_EQ(m.find_texture("none", ""), nullptr);
}

// add_source registers a record without opening the file, so the /nowhere paths are never read
// here. LEAF1 finds NLEAF1 even in another folder, while LEAF2 has no substitute.
TEST(BrushMgr, LeafAndSpearFallBackToTheirSubstitutes)
{
    c_brush_mgr m;
    m.add_source("NLEAF1", "/nowhere/NLEAF1.png", "葉");
    m.add_source("N槍", "/nowhere/N槍.png", "/");
    ASSERT_NE(m.find_source("LEAF1", "自然"), nullptr);
    EXPECT_EQ(m.find_source("LEAF1", "自然")->name, "NLEAF1");
    EXPECT_EQ(m.find_source("槍", "")->name, "N槍");
    EXPECT_EQ(m.find_source("LEAF2", ""), nullptr);
    EXPECT_EQ(m.find_texture("LEAF1", ""), nullptr); // textures have no substitutes
}

// Rows give source and expected size for a limit of 400. Scaling keeps the aspect and truncates,
// e.g. 500 × 300 scales the short side to 400 and gives 500·400/300 = 666. The long side is capped
// at 600 and that cap wins: 100 × 1000 becomes 60 × 600, not 400 × 4000. Sizes already within 400
// to 600 stay as they are.
TEST(BrushMgr, TipSizeRule)
{
    QTemporaryDir dir;
    struct row {
        int w, h, ew, eh;
    };
    const row rows[] = {
        {100, 100, 400, 400}, {500, 300, 666, 400}, {100, 1000, 60, 600},
        {700, 700, 600, 600}, {450, 450, 450, 450}, {600, 400, 600, 400},
    };
    for (const row& r : rows) {
        const QString path = dir.path() + QString("/t%1x%2.png").arg(r.w).arg(r.h);
        write_image(path, r.w, r.h, 10);
        zk::c_dib24 dib;
        load_tip_image(dib, path.toStdString(), 400);
        EXPECT_EQ(dib.width(), r.ew) << r.w << "x" << r.h;
        EXPECT_EQ(dib.height(), r.eh) << r.w << "x" << r.h;
    }
    // A missing file leaves the target image untouched, here still 0 wide.
    zk::c_dib24 untouched;
    load_tip_image(untouched, (dir.path() + "/missing.png").toStdString(), 400);
    EXPECT_EQ(untouched.width(), 0);
}

TEST(BrushMgr, LoadingTipsAndTextures)
{
    QTemporaryDir dir;
    write_image(dir.path() + "/brush_bitmap/dot.png", 100, 100, 55);
    write_image(dir.path() + "/texture/wide.png", 512, 256, 100);
    write_image(dir.path() + "/texture/odd.png", 500, 500, 100);
    QFile bad(dir.path() + "/brush_bitmap/broken.png");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A real PNG signature followed by junk, so the decoder takes the file as PNG and yields
    // nothing.
    bad.write("\x89PNG\r\n\x1a\n garbage");
    bad.close();
    QFile badtex(dir.path() + "/texture/broken.bmp");
    ASSERT_TRUE(badtex.open(QIODevice::WriteOnly));
    badtex.write("BM nonsense");
    badtex.close();

    c_brush_mgr m;
    m.scan_folders(dir.path());
    c_brush_bitmap_source* dot = m.find_source("dot", "");
    ASSERT_NE(dot, nullptr);
    dot->load();
    ASSERT_NE(dot->tip, nullptr);
    // The 100 × 100 file is scaled up to 400 by the size rule.
    EXPECT_EQ(dot->tip->size(), 400);
    // A tip stores the inverse of the grey value, so dark pixels give strong coverage: 255 − 55 =
    // 200.
    EXPECT_EQ(*dot->tip->pixel(200, 200), 255 - 55);

    c_brush_bitmap_source* broken = m.find_source("broken", "");
    broken->load();
    EXPECT_TRUE(broken->failed); // a 0 × 0 decode is no tip
    EXPECT_EQ(broken->tip, nullptr);

    c_texture_bitmap* wide = m.find_texture("wide", "");
    wide->load();
    ASSERT_TRUE(wide->has_image());
    // Masks are width − 1 and height − 1 when both are powers of two: 512 gives 511, 256 gives
    // 255.
    EXPECT_EQ(wide->x_mask, 511);
    EXPECT_EQ(wide->y_mask, 255);
    EXPECT_TRUE(wide->power_of_two);
    // coverage holds the inverse (255 − 100 = 155) while plain keeps the grey as read.
    EXPECT_EQ(*wide->coverage->pixel(3, 3), 155);
    EXPECT_EQ(*wide->plain->pixel(3, 3), 100);
    c_texture_bitmap* odd = m.find_texture("odd", "");
    odd->load();
    // 500 rounds up to 512 for the mask, but the image itself is flagged as not a power of two.
    EXPECT_EQ(odd->x_mask, 511);
    EXPECT_FALSE(odd->power_of_two);
    c_texture_bitmap* btex = m.find_texture("broken", "");
    btex->load();
    EXPECT_TRUE(btex->failed);
    EXPECT_FALSE(btex->has_image());

    // A file that vanished before it was first needed.
    c_brush_bitmap_source gone("gone", (dir.path() + "/gone.png").toStdString(), "/");
    gone.load();
    EXPECT_TRUE(gone.failed);
}

TEST(BrushMgr, TextureWrapMask)
{
    // Each pair is input and mask: the next power of two minus one for 1 to 16384. Above 16384 and
    // at 0 the mask is 0.
    const std::pair<int, int> rows[] = {{1, 0},         {500, 511}, {512, 511}, {513, 1023},
                                        {16384, 16383}, {16385, 0}, {0, 0}};
    for (auto [n, m] : rows)
        EXPECT_EQ(texture_wrap_mask(n), m) << n;
}

TEST(BrushMgr, ShippedResourcesHoldEveryPresetName)
{
    c_brush_mgr m;
    // ZK_SOURCE_DIR is a compile definition; every tip and texture name the presets use must
    // exist, load and meet the size rule.
    m.scan_folders(QStringLiteral(ZK_SOURCE_DIR "/resources"));
    for (const char* tip : {"円", "円2", "円3", "楕円2", "kaiten", "velto１", "槍", "ペケ削り_小", "BARK1", "LEAF1"}) {
        c_brush_bitmap_source* s = m.find_source(tip, "");
        ASSERT_NE(s, nullptr) << tip;
        s->load();
        EXPECT_FALSE(s->failed) << tip;
        // A null tip counts as size 0, so the check fails instead of dereferencing null.
        EXPECT_GE(s->tip ? s->tip->size() : 0, 400) << tip;
    }
    EXPECT_EQ(m.find_source("BARK1", "自然")->folder, "自然");
    for (const char* tex : {"basic_paper512", "basic_paper", "basicpaper", "test", "フェルト", "迷彩柄"}) {
        c_texture_bitmap* t = m.find_texture(tex, "");
        ASSERT_NE(t, nullptr) << tex;
        t->load();
        EXPECT_TRUE(t->has_image()) << tex;
        EXPECT_TRUE(t->power_of_two) << tex;
    }
}
