// What a client's display composed (a folder's and a clip group's composite)
// never decides a picture: two copies that ran the same commands, one whose
// display composed everything after every command and one whose composites
// were never made, read the same colours, keep the same undo records and
// count the same share, also while a stroke is open and whatever paper one of
// them has written back.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

// One copy of the picture with a reader that plays lines on it.
struct copy {
    copy(int w, int h, bool with_display) : composes(with_display)
    {
        pic = std::make_unique<c_pic>(&paint, 0, w, h, with_display);
        pic->setup_layer_preset(preset_one_layer);
        pic->rebuild_layer_tree();
        e = pic->paint_engine();
        reader = std::make_unique<c_paint_log_reader>(e);
    }

    // The display composes every tile, or the composites are dropped, as a
    // client that never showed the picture would hold none.
    void display()
    {
        if (composes) {
            for (int ty = 0; ty < pic->tiles_y(); ++ty)
                for (int tx = 0; tx < pic->tiles_x(); ++tx)
                    pic->update_display_tile(tx, ty, 0);
        } else {
            for (c_layer* l : pic->layers())
                release_layer_composites(l);
        }
    }

    void play(const QStringList& lines)
    {
        for (const QString& l : lines) {
            EXPECT_TRUE(reader->play(l, false)) << l.toStdString();
            display();
        }
    }

    // A hash of every layer's name and, for a raster layer, the bytes of its
    // tiles that hold data, in list order.
    std::string raster_digest() const
    {
        QCryptographicHash h(QCryptographicHash::Sha1);
        for (c_layer* l : pic->layers()) {
            h.addData(QByteArray::fromStdString(l->name() + ":"));
            if (l->section() != section_normal)
                continue;
            for (int ty = 0; ty < pic->tiles_y(); ++ty)
                for (int tx = 0; tx < pic->tiles_x(); ++tx)
                    if (const c_tile* t = l->find_tile(tx, ty); tile_has_data(t))
                        h.addData(QByteArrayView(reinterpret_cast<const char*>(t->data()), rgba8_tile_bytes));
        }
        return h.result().toHex().toStdString();
    }

    bool composes;
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_engine* e = nullptr;
    std::unique_ptr<c_paint_log_reader> reader;
};

// A stroke from (x0, y) to (x1, y) in picture pixels at full pressure.
QStringList stroke_lines(int x0, int x1, int y)
{
    QStringList l{QStringLiteral("1"), QStringLiteral("3,%1,%2,4096,1000").arg(x0 * 8).arg(y * 8)};
    for (int x = x0 + 4; x < x1; x += 4)
        l << QStringLiteral("9,%1,%2,4096").arg(x * 8).arg(y * 8);
    l << QStringLiteral("5,%1,%2,0,1300").arg(x1 * 8).arg(y * 8) << QStringLiteral("2");
    return l;
}

// The one layer painted red across the middle, then put into a new folder
// (list: layer1, divider, folder), the folder current.
QStringList red_member_in_a_folder()
{
    QStringList l{QStringLiteral("62,1,480"), QStringLiteral("62,2,4096"), QStringLiteral("52,255,0,0")};
    l << stroke_lines(0, 128, 64);
    l << QStringLiteral("101") << QStringLiteral("43,0,1") << QStringLiteral("30,2");
    return l;
}

class DisplayState : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_paint_engine(); }
    void SetUp() override
    {
        old_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
    void TearDown() override { qInstallMessageHandler(old_); }

    // Plays the same lines on a copy that composes and one that does not.
    void both(const QStringList& lines)
    {
        composing.play(lines);
        bare.play(lines);
    }

    copy composing{128, 128, true};
    copy bare{128, 128, false};

private:
    QtMessageHandler old_ = nullptr;
};

} // namespace

TEST_F(DisplayState, APickUpOnAFolderReadsItsMembersAndCarriesTheSameColourEverywhere)
{
    both(red_member_in_a_folder());
    ASSERT_TRUE(composing.pic->current_layer()->is_folder());
    ASSERT_TRUE(c_layer::is_inside(composing.pic->current_layer(), composing.pic->layer(0)));
    ASSERT_EQ(composing.pic->current_layer()->data()->tiles->buffers() > 0, true);
    ASSERT_EQ(bare.pic->current_layer()->data()->tiles->buffers(), 0);
    // A faint pick-up stroke in blue on the folder (it lays almost nothing,
    // so each dab picks up what is under it), the supplement of the fresh
    // colour lowered to nothing: the picked colour stays in the brush.
    both({QStringLiteral("62,15,16"), QStringLiteral("62,2,16"), QStringLiteral("62,4,4096"),
          QStringLiteral("62,13,4096"), QStringLiteral("62,14,0"), QStringLiteral("52,0,0,255")});
    both(stroke_lines(10, 110, 64));
    // Then a stroke without pick-up on a new raster layer above the folder,
    // where its members were not.
    both({QStringLiteral("40"), QStringLiteral("62,15,0"), QStringLiteral("62,2,4096")});
    both(stroke_lines(10, 110, 20));
    composing.pic->refresh_display();
    bare.e->flush_paper();
    EXPECT_EQ(composing.raster_digest(), bare.raster_digest());
    // What was picked up is the members' red, not the fresh blue.
    c_layer* fresh = bare.pic->layer(3);
    ASSERT_FALSE(fresh->is_folder());
    const rgba_pixel p = layer_get_pixel(fresh, 60, 20);
    EXPECT_GT(p.a, 200);
    EXPECT_GT(p.r, 200);
    EXPECT_LT(p.b, 50);
}

TEST_F(DisplayState, AStrokeOnAFolderKeepsNoTileInItsRecordAndTheShareCountsAlike)
{
    both(red_member_in_a_folder());
    both(stroke_lines(0, 128, 40));
    for (copy* c : {&composing, &bare}) {
        const auto* rec = dynamic_cast<const c_undo_paint_layer*>(c->e->top_undo_record());
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(rec->layer->is_folder());
        EXPECT_EQ(rec->set.tiles->buffers(), 0);
    }
    EXPECT_EQ(composing.e->held_bytes(), bare.e->held_bytes());
    for (const char* step : {"21", "22", "21"}) {
        SCOPED_TRACE(step);
        both({QString::fromLatin1(step)});
        EXPECT_EQ(composing.e->held_bytes(), bare.e->held_bytes());
        const c_undo_mgr* u = composing.e->undo_mgr();
        const c_undo_data* rec = std::string(step) == "21" ? u->redo_records().at(u->redo_count() - 1) : u->top_undo();
        EXPECT_LT(rec->held_bytes(), int64_t(rgba8_tile_bytes));
    }
    // The member's pixels are untouched by the folder's stroke and its undo.
    EXPECT_EQ(composing.raster_digest(), bare.raster_digest());
}

// Every layer command that counts the share, issued while a stroke is open on
// a picture near its share: one copy has written its paper back (as saving
// the image does), the other has not; both decide alike.
TEST_F(DisplayState, TheShareIsCountedAlikeWhetherOrNotAnOpenStrokeWasWrittenBack)
{
    struct command {
        const char* name;
        const char* line;
    };
    const command commands[] = {
        {"new layer", "40"}, {"copy", "42"},   {"folder", "101"},      {"merge down", "100"},
        {"move", "43,1,0"},  {"delete", "41"}, {"clipping", "33,1,1"},
    };
    for (const command& cmd : commands) {
        SCOPED_TRACE(cmd.name);
        copy saved(256, 256, false), kept(256, 256, false);
        // One layer painted whole.
        QStringList setup{QStringLiteral("62,1,4800"), QStringLiteral("62,2,4096"), QStringLiteral("52,9,9,9")};
        for (int y = 0; y < 256; y += 32)
            setup << stroke_lines(-20, 276, y);
        // A new layer below it, painted in part, then the painted one current.
        setup << QStringLiteral("40") << stroke_lines(-20, 276, 128) << QStringLiteral("30,1");
        // A stroke over the whole current layer, left open.
        setup << QStringLiteral("1") << QStringLiteral("3,-160,0,4096,1000");
        for (int y = 0; y <= 256; y += 16)
            setup << QStringLiteral("9,%1,%2,4096").arg(y % 32 ? 2200 : -160).arg(y * 8);
        for (copy* c : {&saved, &kept})
            for (const QString& l : setup)
                ASSERT_TRUE(c->reader->play(l, false)) << l.toStdString();
        ASSERT_TRUE(saved.e->is_stroke_open());
        saved.e->flush_paper();
        // The share just above what the copy that did not write back holds:
        // counted before the stroke ends, the two would decide apart.
        ASSERT_GT(saved.e->held_bytes(false), kept.e->held_bytes(false));
        const int64_t share = kept.e->held_bytes(false) + 1;
        for (copy* c : {&saved, &kept}) {
            c->e->share_bytes = share;
            ASSERT_TRUE(c->reader->play(QString::fromLatin1(cmd.line), false));
            EXPECT_FALSE(c->e->is_stroke_open());
        }
        EXPECT_EQ(saved.e->budget_refusals(), kept.e->budget_refusals());
        EXPECT_EQ(saved.pic->layer_count(), kept.pic->layer_count());
        EXPECT_EQ(saved.raster_digest(), kept.raster_digest());
        EXPECT_EQ(saved.e->held_bytes(), kept.e->held_bytes());
    }
}

namespace {

// Every layer's name, section and depth in list order, then the current layer's
// index and which layers the commands count as listed.
std::string layer_outline(const c_pic& pic)
{
    std::string out;
    for (int i = 0; i < pic.layer_count(); ++i) {
        const c_layer* l = pic.layer(i);
        out += l->name() + "/" + std::to_string(l->section()) + "/" + std::to_string(l->depth()) +
               (l->is_listed() ? "/listed " : " ");
    }
    return out + "current " + std::to_string(pic.index_of(pic.current_layer()));
}

} // namespace

// A folder closed in one viewer's layer list (its own display state, never
// sent): new layers and folders land, and a deletion leaves the current layer,
// where they do on a copy whose list shows the folder open; the folder's
// section, which a saved file holds, stays the same too.
TEST_F(DisplayState, AFolderClosedInOneListPlacesAndPicksLayersAsOnEveryCopy)
{
    copy open(128, 128, false), closed(128, 128, false);
    for (copy* c : {&open, &closed})
        c->play(red_member_in_a_folder());
    c_layer* folder = closed.pic->current_layer();
    ASSERT_TRUE(folder->is_folder());
    closed.pic->show_folder_open(folder, false);
    EXPECT_FALSE(folder->is_shown_open());
    EXPECT_FALSE(closed.pic->layer(0)->is_shown_in_list() && closed.pic->layer(1)->is_shown_in_list());
    EXPECT_TRUE(open.pic->current_layer()->is_shown_open());

    QStringList lines{QStringLiteral("40")};
    lines << stroke_lines(0, 100, 30) << QStringLiteral("30,2") << QStringLiteral("101") << QStringLiteral("40");
    lines << stroke_lines(20, 120, 90) << QStringLiteral("30,2") << QStringLiteral("41") << stroke_lines(0, 128, 110);
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        for (copy* c : {&open, &closed})
            ASSERT_TRUE(c->reader->play(line, false));
        ASSERT_EQ(layer_outline(*open.pic), layer_outline(*closed.pic));
    }
    EXPECT_EQ(open.raster_digest(), closed.raster_digest());
}
