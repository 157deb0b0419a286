// The paint manager: what it reports, in which order, and that the picture it
// changes locally holds exactly what a reader of its lines will hold.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/ui_text.h"
#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/blend.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

// Stands in for a canvas view: the manager only stores the pointer.
char view_token;
c_pic_view* const some_view = reinterpret_cast<c_pic_view*>(&view_token);

// Counts its deletions (ownership by the manager).
struct counted_writer : c_paint_log_writer {
    explicit counted_writer(int* deleted) : deleted_(deleted) {}
    ~counted_writer() override { ++*deleted_; }
    int* deleted_;
};

struct counted_player : c_paint_log_player {
    explicit counted_player(int* deleted) : deleted_(deleted) {}
    ~counted_player() override { ++*deleted_; }
    int* deleted_;
};

class PaintMgrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_paint_engine(); }

    void SetUp() override { make(0); }

    void make(int preset, int width = 200, int height = 150)
    {
        pic.reset();
        pic = std::make_unique<c_pic>(&paint, 0, width, height, false);
        pic->setup_layer_preset(preset);
        pic->rebuild_layer_tree();
        mgr = pic->paint_mgr();
        ASSERT_NE(mgr, nullptr);
        e = mgr->engine();
        log = new c_paint_log_writer;
        mgr->set_listener(log);
        settings.brush = &brush;
        settings.color = rgb24(0, 0, 0);
        settings.back_color = rgb24(0, 0, 0);
    }

    QStringList take()
    {
        QStringList l = log->held_lines();
        mgr->set_listener(log = new c_paint_log_writer);
        return l;
    }

    // A freehand stroke as the tool drives it.
    void freehand(int kind = 2)
    {
        mgr->sync_brush_settings(kind, settings);
        mgr->begin_paint(some_view);
        mgr->pen_first(10.5, 20.25, 0, 123456);
        mgr->pen_move(10.75, 20.5, 2048, 123460);
        mgr->pen_move(10.3, 20.7, 1000.9, 123470);
        mgr->set_pen_up();
        mgr->pen_move(12, 22, 500, 123480);
        mgr->pen_up(12, 22, 0, 123490);
        mgr->end_paint();
        mgr->refresh_display();
    }

    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_mgr* mgr = nullptr;
    c_paint_engine* e = nullptr;
    c_paint_log_writer* log = nullptr;
    c_brush_param brush;
    brush_snapshot settings;
};

} // namespace

TEST_F(PaintMgrTest, StrokeLinesComeInOrderAndSettingsOnlyWhenChanged)
{
    brush.size = 12.5f;
    settings.color = rgb24(255, 128, 0);
    freehand();
    EXPECT_EQ(take(), (QStringList{"62,1,200", "52,255,128,0", "1", "3,84,162,0,123456", "9,86,164,2048",
                                   "9,82,165,1000", "6", "9,96,176,500", "5,96,176,0,123490", "2"}));
    EXPECT_FALSE(mgr->is_painting());

    freehand(); // same settings: no 53/62/63/64/52/54/55 lines
    EXPECT_EQ(take(), (QStringList{"1", "3,84,162,0,123456", "9,86,164,2048", "9,82,165,1000", "6", "9,96,176,500",
                                   "5,96,176,0,123490", "2"}));
}

TEST_F(PaintMgrTest, BrushNumbersAreQuantisedLikeTheWire)
{
    brush.size = 5.03f; // travels as 80, which reads 5: the size the tool has
    mgr->sync_brush_settings(2, settings);
    EXPECT_TRUE(take().isEmpty());
    brush.size = 12.53f;
    mgr->sync_brush_settings(2, settings);
    EXPECT_EQ(take(), QStringList{"62,1,200"});
    EXPECT_EQ(e->active_tool()->param.size, 12.5f); // what a peer stores from 200/16
    mgr->sync_brush_settings(2, settings);
    EXPECT_TRUE(take().isEmpty());

    // An integer parameter given a fraction: stored truncated, reported once.
    brush.spacing = -0.07f;
    brush.opacity = 40;
    mgr->sync_brush_settings(2, settings);
    EXPECT_EQ(take(), (QStringList{"62,2,640", "62,3,-1"}));
    EXPECT_EQ(e->active_tool()->param.spacing, -0.0625f);
    mgr->sync_brush_settings(2, settings);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(PaintMgrTest, BrushTextsAndFlagsTravelAsPeersReadThem)
{
    brush.brush_bitmap = "a&+b:c";
    brush.texture_bitmap = "x\ny";
    brush.anti_alias = false;
    mgr->sync_brush_settings(2, settings);
    EXPECT_EQ(take(), (QStringList{"63,250,a&+b&+c", "63,252,xy", "64,11,0"}));
    EXPECT_EQ(e->active_tool()->param.brush_bitmap, "a:b:c");
    EXPECT_EQ(e->active_tool()->param.texture_bitmap, "xy");
    mgr->sync_brush_settings(2, settings);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(PaintMgrTest, ToolKindReportsTheActiveToolId)
{
    mgr->sync_brush_settings(3, settings); // the eraser slot is tool 1
    EXPECT_EQ(take(), QStringList{"53,1"});
    mgr->sync_brush_settings(3, settings);
    EXPECT_TRUE(take().isEmpty());
    mgr->sync_brush_settings(77, settings); // no tool of that kind: the active one is named
    EXPECT_EQ(take(), QStringList{"53,1"});
    EXPECT_EQ(e->active_tool()->id, 1);
}

TEST_F(PaintMgrTest, ColoursAreStoredBeforeTheirLine)
{
    struct probe : c_paint_log_writer {
        c_paint_engine* e = nullptr;
        rgb24 seen;
        void end_event() override
        {
            seen = e->param().fore;
            c_paint_log_writer::end_event();
        }
    };
    auto* p = new probe;
    p->e = e;
    mgr->set_listener(log = p);
    mgr->set_color_rgb(rgb24(0, 0, 0)); // the engine's colour already
    EXPECT_TRUE(log->held_lines().isEmpty());
    mgr->set_color_rgb(rgb24(9, 8, 7));
    EXPECT_EQ(p->seen, rgb24(9, 8, 7));
    mgr->set_back_color_rgb(rgb24(1, 2, 3));
    mgr->set_transp_color(true);
    mgr->set_transp_color(true);
    EXPECT_EQ(take(), (QStringList{"52,9,8,7", "54,1,2,3", "55,1"}));
}

TEST_F(PaintMgrTest, UndoInsideAStrokeDoesNothing)
{
    freehand();
    take();
    mgr->begin_paint(some_view);
    EXPECT_TRUE(mgr->is_painting());
    EXPECT_FALSE(mgr->can_undo());
    mgr->undo();
    mgr->redo();
    mgr->end_paint();
    EXPECT_EQ(take(), (QStringList{"1", "2"}));
    EXPECT_TRUE(mgr->can_undo());
    mgr->undo();
    EXPECT_EQ(take(), QStringList{"21"});
}

TEST_F(PaintMgrTest, LayerCommandsReportTheNewCurrentLayer)
{
    c_layer* cur = pic->current_layer();
    const int i = pic->index_of(cur);
    mgr->new_layer();
    EXPECT_EQ(pic->index_of(pic->current_layer()), i);
    EXPECT_EQ(take(), (QStringList{"40", QString("30,%1").arg(i)}));

    mgr->undo(); // the layer goes, the one below it becomes current
    EXPECT_NE(pic->current_layer(), cur);
    EXPECT_EQ(take(), (QStringList{"21", QString("30,%1").arg(pic->index_of(pic->current_layer()))}));

    const int other = (pic->index_of(pic->current_layer()) + 2) % pic->layer_count();
    mgr->set_active_layer(pic->layer(other));
    mgr->set_active_layer(pic->layer(other));
    mgr->set_active_layer(nullptr);
    EXPECT_EQ(take(), QStringList{QString("30,%1").arg(other)});

    mgr->exec_special(pc_select_all);
    mgr->exec_special(5); // no engine command: nothing
    EXPECT_EQ(take(), QStringList{"110"});
}

TEST_F(PaintMgrTest, LayerPropertiesReportOnlyChanges)
{
    c_layer* l = pic->layer(1);
    mgr->layer_set_opacity(l, l->opacity());
    mgr->layer_set_opacity(nullptr, 3);
    mgr->layer_set_visible(l, true);
    EXPECT_TRUE(take().isEmpty());
    mgr->layer_set_opacity(l, 128);
    mgr->layer_set_visible(l, false);
    mgr->layer_set_blend_mode(l, 0x6c756d20u); // "mul " in memory order... any key
    mgr->layer_set_group_prev(l, true);
    mgr->layer_set_preserve_transparency(l, true);
    EXPECT_EQ(take(),
              (QStringList{"35,1,128", "31,1,0", QString("32,1,%1").arg(int(0x6c756d20u)), "33,1,1", "34,1,1"}));
    EXPECT_EQ(l->opacity(), 128);
    EXPECT_FALSE(l->is_visible());
    EXPECT_TRUE(l->is_clipping());
    EXPECT_TRUE(l->protects_transparency());

    mgr->layer_move(pic->layer(3), 1);
    EXPECT_EQ(take().value(0), "43,3,1");
    mgr->layer_move(pic->layer(3), 100000); // the line holds 16 bits; so does the move
    EXPECT_EQ(take().value(0), "43,3,32767");
}

TEST_F(PaintMgrTest, StraightLineLeavesOnlyBeginAndEnd)
{
    mgr->begin_paint(some_view);
    mgr->paint_curve(point2d(5, 5), point2d(5, 5), point2d(50, 40), point2d(50, 40), 4096, 4096);
    mgr->end_paint();
    EXPECT_EQ(take(), (QStringList{"1", "2"}));
}

TEST_F(PaintMgrTest, PenPositionsAreClampedNearThePicture)
{
    mgr->begin_paint(some_view);
    mgr->pen_first(-1e9, 1e12, -5, 0);
    mgr->pen_move(std::nan(""), 75, 1e9, 1);
    mgr->end_paint();
    const int m = paint_log_coord_margin(200, 150); // 256
    EXPECT_EQ(take(), (QStringList{"1", QString("3,%1,%2,0,0").arg(-m * 8).arg((150 + m) * 8), "9,0,600,4096", "2"}));
}

TEST_F(PaintMgrTest, RefusedBeginPaintLeavesNoViewAndNoOpenLine)
{
    // Nothing to paint on: an empty layer list.
    pic->set_current_layer_field(nullptr);
    QStringList debug;
    static QStringList* sink;
    sink = &debug;
    QtMessageHandler old =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { sink->append(m); });
    EXPECT_ANY_THROW(mgr->begin_paint(some_view));
    EXPECT_FALSE(mgr->is_painting());
    EXPECT_EQ(painting_view_of(pic.get()), nullptr);
    EXPECT_TRUE(log->current_line().isEmpty());
    mgr->set_color_rgb(rgb24(1, 1, 1));
    qInstallMessageHandler(old);
    EXPECT_FALSE(debug.contains(QStringLiteral("log_event_begin error:1")));
    EXPECT_EQ(take(), QStringList{"52,1,1,1"});
}

TEST_F(PaintMgrTest, OwnsListenerAndPlayer)
{
    int writers = 0, players = 0;
    mgr->set_listener(new counted_writer(&writers));
    mgr->set_listener(new counted_writer(&writers));
    EXPECT_EQ(writers, 1);
    mgr->set_player(new counted_player(&players));
    mgr->set_listener(nullptr);
    EXPECT_EQ(writers, 2);
    mgr->set_listener(new counted_writer(&writers));
    pic.reset();
    EXPECT_EQ(writers, 3);
    EXPECT_EQ(players, 1);
}

TEST_F(PaintMgrTest, WithoutListenerEverythingStillRuns)
{
    mgr->set_listener(nullptr);
    log = nullptr;
    brush.size = 9;
    mgr->sync_brush_settings(3, settings);
    EXPECT_EQ(e->active_tool()->param.size, 9.0f);
    mgr->new_layer();
    EXPECT_EQ(pic->layer_count(), 6);
    mgr->begin_paint(some_view);
    mgr->end_paint();
    EXPECT_TRUE(mgr->can_undo());
}

namespace {

// Counts what the manager tells the model of refused commands.
struct budget_app : c_app_services {
    budget_app() { set_app_services(this); }
    ~budget_app() override { set_app_services(nullptr); }
    c_brush_param* current_brush() override { return nullptr; }
    c_color_mgr* color_mgr() override { return nullptr; }
    c_brush_mgr* brush_mgr() override { return nullptr; }
    void brush_param_changed(c_brush_param*, int) override {}
    void add_brush_set_ui(c_brush_set_ui*) override {}
    void remove_brush_set_ui(c_brush_set_ui*) override {}
    void layer_budget_refused(const c_pic* about, const QString& reason) override
    {
        ++told;
        pic = about;
        last = reason;
    }
    int told = 0;
    const c_pic* pic = nullptr;
    QString last;
};

// A peer's picture with a user's budget in a shared image, replaying lines.
struct shared_peer {
    shared_peer(int preset, int width, int height, int64_t share)
        : pic(&paint, 0, width, height, false), e(budgeted(pic, preset, share)), reader(e)
    {
    }
    static c_paint_engine* budgeted(c_pic& p, int preset, int64_t share)
    {
        p.setup_layer_preset(preset);
        p.rebuild_layer_tree();
        c_paint_engine* engine = p.paint_engine();
        engine->use_shared_image_budget();
        engine->share_bytes = share;
        return engine;
    }
    c_paint paint;
    c_pic pic;
    c_paint_engine* e;
    c_paint_log_reader reader;
};

QStringList layer_names(const c_pic& p)
{
    QStringList names;
    for (const c_layer* l : p.layers())
        names << QString::fromStdString(l->name());
    return names;
}

} // namespace

// The duplicate bomb at a ceiling of 32 layers: the painter's own engine
// refuses every command past the budget, sends none of their lines and tells
// the user of each; a peer replaying the lines that went out ends with the same
// layers, refusing nothing. Merging and deleting still work at the budget.
TEST_F(PaintMgrTest, TheLayerBudgetRefusesTheSameCommandsLocallyAndInReplay)
{
    budget_app app;
    make(preset_five_layers, 1024, 1024);
    e->max_layers = 32;
    freehand();
    for (int i = 0; i < 70; ++i)
        mgr->duplicate_layer();
    EXPECT_EQ(pic->layer_count(), 32);
    EXPECT_EQ(e->budget_refusals(), 43);
    mgr->new_layer();
    mgr->exec_special(101); // a folder takes two
    EXPECT_EQ(pic->layer_count(), 32);
    mgr->exec_special(100); // merge down makes room for one layer, not for a folder
    mgr->exec_special(101);
    mgr->new_layer();
    EXPECT_EQ(pic->layer_count(), 32);
    EXPECT_EQ(e->budget_refusals(), 46);
    EXPECT_EQ(app.told, 46);
    mgr->undo(); // back to 31: undo and redo only revisit states the budget held
    mgr->redo();
    EXPECT_EQ(pic->layer_count(), 32);

    const QStringList lines = take();
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^42$"))).size(), 70 - 43); // refused ones stay home
    c_paint peer_paint;
    c_pic peer(&peer_paint, 0, 1024, 1024, false);
    peer.setup_layer_preset(preset_five_layers);
    peer.rebuild_layer_tree();
    peer.paint_engine()->max_layers = 32;
    c_paint_log_reader reader(peer.paint_engine());
    for (const QString& l : lines)
        EXPECT_TRUE(reader.play(l, false)) << l.toStdString();
    EXPECT_EQ(peer.paint_engine()->budget_refusals(), 0);
    EXPECT_EQ(layer_names(peer), layer_names(*pic));
    EXPECT_EQ(peer.index_of(peer.current_layer()), pic->index_of(pic->current_layer()));
    EXPECT_EQ(app.told, 46); // replay tells nobody
}

// The share of bytes, decided from what the commands made: the painter's own
// engine (its brush engine, paper and refreshes) and a peer replaying its lines
// count the same bytes after every line, so they refuse the same strokes,
// copies and merges. A refused stroke sends nothing, and its user is told;
// deleting makes room to paint again.
TEST_F(PaintMgrTest, TheByteShareRefusesTheSameStrokesLocallyAndInReplay)
{
    budget_app app;
    make(preset_one_layer, 512, 512);
    e->use_shared_image_budget();
    e->share_bytes = int64_t(1) << 20; // a quarter of a written 512 x 512 layer
    shared_peer sp(preset_one_layer, 512, 512, e->share_bytes);
    c_pic& peer = sp.pic;
    c_paint_engine* pe = sp.e;
    c_paint_log_reader& reader = sp.reader;
    brush.size = 60;
    brush.opacity = 256;
    mgr->sync_brush_settings(2, settings);
    int time = 0;
    const auto line = [&](double y) {
        mgr->begin_paint(some_view);
        mgr->pen_first(10, y, 4096, time++);
        for (double x = 26; x < 500; x += 16)
            mgr->pen_move(x, y, 4096, time++);
        mgr->set_pen_up();
        mgr->pen_up(500, y, 4096, time++);
        mgr->end_paint();
        mgr->refresh_display();
    };
    const auto replay = [&](int step) {
        for (const QString& l : take())
            ASSERT_TRUE(reader.play(l, false)) << l.toStdString();
        ASSERT_EQ(pe->held_bytes(), e->held_bytes()) << "step " << step;
        ASSERT_EQ(pe->budget_refusals(), 0) << "step " << step; // no refused line reached it
    };
    for (int step = 0; step < 24; ++step) {
        switch (step % 6) {
        case 3: mgr->duplicate_layer(); break;
        case 4: mgr->exec_special(pc_merge_down); break;
        case 5: mgr->undo(); break;
        default: line(20 + 37 * step % 480); break;
        }
        replay(step);
    }
    EXPECT_GT(e->budget_refusals(), 4);
    EXPECT_EQ(app.told, e->budget_refusals());
    EXPECT_LT(e->held_bytes(), e->share_bytes + 512 * 512 * 4 + (int64_t(1) << 20));
    EXPECT_EQ(layer_names(peer), layer_names(*pic));

    while (pic->layer_count() > 1)
        mgr->del_layer();
    mgr->new_layer();
    const int refused = e->budget_refusals();
    line(300);
    replay(100);
    EXPECT_EQ(e->budget_refusals(), refused);
}

// Every command the layer budget can refuse, at a budget that refuses it: the
// painter is told (the command named as the menus name it, in the user's
// language), no line goes out and the picture is left as it was; the same
// command with room is carried out and sent. A peer replaying what went out
// holds the same picture. The picture: a full layer, a small clip base above it
// and a layer clipped on that.
TEST_F(PaintMgrTest, EveryRefusedCommandIsToldAndSendsNothing)
{
    c_layer* middle = nullptr; // the clip base
    const struct {
        const char* name;
        bool full;      // the share is full; else one byte is left, and what grows the list is refused
        const char* en; // the name in the refusal
        const char* ja;
        std::function<void()> run;
    } rows[] = {
        {"new layer", true, "new layer refused", "新規ﾚｲﾔｰ はできません", [&] { mgr->new_layer(); }},
        {"copy", true, "duplicate layer refused", "ﾚｲﾔｰを複製 はできません", [&] { mgr->duplicate_layer(); }},
        {"new folder", true, "new group refused", "新規ｸﾞﾙｰﾌﾟ はできません", [&] { mgr->exec_special(pc_new_folder); }},
        {"merge down", true, "merge down refused", "下のﾚｲﾔｰと結合 はできません",
         [&] { mgr->exec_special(pc_merge_down); }},
        {"stroke", true, "drawing refused", "描画 はできません", [&] { freehand(); }},
        // The layer under the clipped one goes: the clipped layer's new base is the full one.
        {"delete", false, "delete layer refused", "ﾚｲﾔｰを削除 はできません", [&] { mgr->del_layer(); }},
        {"clipping", false, "group prev refused", "ｸﾞﾙｰﾌﾟ化 はできません",
         [&] { mgr->layer_set_group_prev(middle, true); }},
        {"move", false, "move layer refused", "ﾚｲﾔｰの移動 はできません", [&] { mgr->layer_move(middle, 0); }},
    };
    const bool japanese = japanese_text();
    for (const bool ja : {false, true})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (ja ? " (Japanese)" : ""));
            set_japanese_text(ja);
            budget_app app;
            make(preset_one_layer, 256, 256);
            e->use_shared_image_budget();
            brush.size = 60;
            brush.opacity = 256;
            mgr->sync_brush_settings(2, settings);
            int time = 0;
            const auto line = [&](double y0, double y1) {
                mgr->begin_paint(some_view);
                mgr->pen_first(-20, y0, 4096, time++);
                for (double y = y0; y < y1; y += 30)
                    for (double x = -4; x < 280; x += 16)
                        mgr->pen_move(x, y, 4096, time++);
                mgr->pen_up(280, y1, 4096, time++);
                mgr->end_paint();
            };
            // A new layer comes below the current one: top, then middle, then bottom.
            c_layer* top = pic->current_layer();
            mgr->new_layer();
            middle = pic->current_layer();
            mgr->new_layer();
            line(0, 290);
            mgr->set_active_layer(middle);
            line(10, 11);
            mgr->layer_set_group_prev(top, true);
            ASSERT_EQ(pic->index_of(top), 2);
            ASSERT_EQ(pic->index_of(middle), 1);
            c_paint peer_paint;
            c_pic peer(&peer_paint, 0, 256, 256, false);
            peer.setup_layer_preset(preset_one_layer);
            peer.rebuild_layer_tree();
            peer.paint_engine()->use_shared_image_budget();
            c_paint_log_reader reader(peer.paint_engine());
            const auto replay = [&] {
                for (const QString& l : take())
                    ASSERT_TRUE(reader.play(l, false)) << l.toStdString();
            };
            replay();
            ASSERT_EQ(e->budget_refusals(), 0);
            const int64_t held = e->held_bytes(false);
            e->share_bytes = peer.paint_engine()->share_bytes = row.full ? held : held + 1;

            const QStringList names = layer_names(*pic);
            const c_layer* current = pic->current_layer();
            row.run();
            EXPECT_EQ(app.told, 1);
            EXPECT_EQ(app.pic, pic.get());
            EXPECT_TRUE(app.last.startsWith(QString::fromUtf8(ja ? row.ja : row.en))) << app.last.toStdString();
            EXPECT_EQ(take(), QStringList());
            EXPECT_EQ(layer_names(*pic), names);
            EXPECT_EQ(pic->current_layer(), current);
            EXPECT_EQ(e->held_bytes(false), held);
            EXPECT_FALSE(mgr->is_painting());

            // With room the same command is carried out and sent.
            e->share_bytes = peer.paint_engine()->share_bytes = 0;
            row.run();
            EXPECT_EQ(app.told, 1);
            EXPECT_FALSE(log->held_lines().isEmpty());
            replay();
            EXPECT_EQ(layer_names(peer), layer_names(*pic));
            EXPECT_EQ(peer.paint_engine()->held_bytes(), e->held_bytes());
            EXPECT_EQ(peer.paint_engine()->budget_refusals(), 0);
        }
    set_japanese_text(japanese);
}

namespace {

// What the display composed into a picture once every tile was composed, as a
// display does: every folder's own tiles and every clip group's composite.
int64_t composed_bytes(c_pic& p)
{
    planar_tile out;
    for (int ty = 0; ty < p.tiles_y(); ++ty)
        for (int tx = 0; tx < p.tiles_x(); ++tx) {
            out.fill_white();
            compose_pic_tile(&p, &out, tx, ty);
        }
    int64_t bytes = 0;
    for (const c_layer* l : p.layers()) {
        const c_layer_data* d = l->data();
        if (l->is_folder())
            bytes += int64_t(d->tiles->held_bytes());
        if (d->group_buffer)
            bytes += int64_t(d->group_buffer->held_bytes());
    }
    return bytes;
}

// What the picture holds: its layers as the budget counts each alone, and
// what the display composed.
int64_t composed_total(c_pic& p)
{
    int64_t bytes = composed_bytes(p);
    for (const c_layer* l : p.layers())
        bytes += layer_held_bytes(l);
    return bytes;
}

// The index that puts a layer or folder now at `from` just below `header`.
int below(const c_pic& p, const c_layer* header, int from)
{
    const int h = p.index_of(header);
    return h < from ? h : h - 1;
}

} // namespace

// Every viewer's display keeps a composite of each folder around a painted
// layer, and one of each clip group, whatever the blend modes; the byte share
// counts the layer's tiles once more for each, from the list alone. A user who
// wraps folders around a full layer, or moves it (with a layer clipped on it)
// into ever deeper folders, is refused once the list would pass the share;
// what a picture that composes it holds stays within what is counted; a peer
// replaying the lines that went out holds the same; a folder made pass-through
// keeps its charge and drops what it composed.
TEST_F(PaintMgrTest, FoldersAroundAPaintedLayerCountWhatTheDisplayComposes)
{
    struct nesting {
        const char* name;
        bool wrap;    // new folders around the outermost one; else a move into a chain of folders
        bool clipped; // a layer clipped on the painted one goes along
    };
    for (const nesting how : {nesting{"wrap", true, false}, nesting{"move in", false, false},
                              nesting{"move in with a clip group", false, true}}) {
        SCOPED_TRACE(how.name);
        budget_app app;
        make(preset_one_layer, 256, 256);
        e->use_shared_image_budget();
        e->share_bytes = int64_t(6) * 256 * 256 * 4; // six written layers
        shared_peer sp(preset_one_layer, 256, 256, e->share_bytes);
        c_pic& peer = sp.pic;
        c_paint_engine* pe = sp.e;
        const auto replay = [&](int step) {
            for (const QString& l : take())
                ASSERT_TRUE(sp.reader.play(l, false)) << l.toStdString();
            ASSERT_EQ(pe->held_bytes(), e->held_bytes()) << "step " << step;
            ASSERT_EQ(pe->budget_refusals(), 0) << "step " << step; // no refused line reached it
            EXPECT_LE(composed_total(*pic), e->held_bytes(false)) << "step " << step;
            EXPECT_LE(composed_total(peer), pe->held_bytes(false)) << "step " << step;
        };

        brush.size = 60;
        brush.opacity = 256;
        mgr->sync_brush_settings(2, settings);
        int time = 0;
        for (double y = 0; y < 290; y += 30) { // the whole layer
            mgr->begin_paint(some_view);
            mgr->pen_first(-20, y, 4096, time++);
            for (double x = -4; x < 280; x += 16)
                mgr->pen_move(x, y, 4096, time++);
            mgr->set_pen_up();
            mgr->pen_up(280, y, 4096, time++);
            mgr->end_paint();
        }
        c_layer* painted = pic->current_layer();
        ASSERT_EQ(painted->data()->tiles->buffers(), 16);
        std::vector<c_layer*> moving{painted}; // bottom first
        if (how.clipped) {
            mgr->new_layer();
            mgr->layer_set_group_prev(pic->current_layer(), true);
            moving.push_back(pic->current_layer());
        }
        std::vector<c_layer*> chain; // outermost first
        if (how.wrap) {
            mgr->new_layer(); // stays on top: new folders open above it
        } else {
            for (int i = 0; i < c_paint_engine::max_folder_depth; ++i) {
                mgr->exec_special(pc_new_folder); // inside the one made before
                chain.push_back(pic->current_layer());
            }
        }
        c_layer* top = pic->current_layer();
        replay(0);
        ASSERT_EQ(e->budget_refusals(), 0);

        int depth = 0;
        for (; depth < c_paint_engine::max_folder_depth && e->budget_refusals() == 0; ++depth) {
            if (how.wrap) {
                c_layer* outer = depth ? chain.back() : painted;
                mgr->set_active_layer(top);
                mgr->exec_special(pc_new_folder);
                chain.push_back(pic->current_layer());
                mgr->layer_move(outer, below(*pic, chain.back(), pic->index_of(outer)));
            } else {
                for (c_layer* l : moving)
                    mgr->layer_move(l, below(*pic, chain[size_t(depth)], pic->index_of(l)));
            }
            replay(depth + 1);
        }
        // Six layers' worth at the share, the layer and its copies: a few levels.
        EXPECT_GE(depth, how.clipped ? 2 : 3);
        EXPECT_LE(depth, 5);
        EXPECT_EQ(e->budget_refusals(), 1);
        EXPECT_EQ(app.told, 1);
        EXPECT_NE(e->budget_refusal_reason().indexOf(QStringLiteral("would hold")), -1)
            << e->budget_refusal_reason().toStdString();
        EXPECT_LT(e->held_bytes(false), e->share_bytes);
        EXPECT_GT(composed_bytes(*pic), 2 * 16 * 64 * 64 * 4); // the composites were there

        const int64_t held = e->held_bytes(false);
        mgr->layer_set_blend_mode(chain.front(), key_pass);
        replay(100);
        EXPECT_EQ(e->held_bytes(false), held);
        EXPECT_EQ(chain.front()->data()->tiles->buffers(), 0);
        mgr->layer_set_blend_mode(chain.front(), key_norm);
        replay(101);
        EXPECT_EQ(e->held_bytes(false), held);
        EXPECT_GT(chain.front()->data()->tiles->buffers(), 0);

        // Hidden folders are not composed again: what they composed goes as
        // soon as their members leave, so it never outlives the charge.
        for (c_layer* f : chain)
            mgr->layer_set_visible(f, false);
        for (size_t i = 0; i < moving.size(); ++i)
            mgr->layer_move(moving[i], int(i));
        replay(102);
        EXPECT_LE(composed_bytes(*pic), how.clipped ? layer_tile_bytes(painted) : 0); // the clip group's alone
    }
}

// Every picture size paints, up to the largest side: the paper is made per
// tile, so a stroke by the far corner of a 16384 x 16384 picture lands in the
// layer, and a peer replaying its lines holds the same tiles.
TEST_F(PaintMgrTest, StrokesPaintOnTheLargestPicturesLocallyAndInReplay)
{
    for (const auto& [w, h] : {std::pair{16320, 16321}, std::pair{pic_max_side, pic_max_side}}) {
        make(preset_one_layer, w, h);
        brush.size = 30;
        brush.opacity = 256;
        settings.color = rgb24(30, 160, 90);
        mgr->sync_brush_settings(2, settings);
        mgr->begin_paint(some_view);
        int time = 1;
        mgr->pen_first(w - 60.0, h - 20.0, 4096, time++);
        for (double x = w - 56.0; x <= w - 4.0; x += 4)
            mgr->pen_move(x, h - 20.0, 4096, time++);
        mgr->set_pen_up();
        mgr->pen_up(w - 4.0, h - 20.0, 4096, time++);
        mgr->end_paint();
        const int tx = (w - 20) / tile_size, ty = (h - 20) / tile_size;
        const c_tile* t = pic->current_layer()->get_tile(tx, ty);
        ASSERT_TRUE(t && t->has_data()) << w << " x " << h << ": the stroke left nothing";
        const std::vector<uint8_t> local(t->data(), t->data() + rgba8_tile_bytes);
        EXPECT_NE(std::count(local.begin(), local.end(), 0), ptrdiff_t(local.size()));

        c_paint peer_paint;
        c_pic peer(&peer_paint, 0, w, h, false);
        peer.setup_layer_preset(preset_one_layer);
        peer.rebuild_layer_tree();
        c_paint_log_reader reader(peer.paint_engine());
        for (const QString& l : take())
            EXPECT_TRUE(reader.play(l, false)) << l.toStdString();
        const c_tile* p = peer.current_layer()->get_tile(tx, ty);
        ASSERT_TRUE(p && p->has_data()) << w << " x " << h << ": the replay left nothing";
        EXPECT_EQ(std::vector<uint8_t>(p->data(), p->data() + rgba8_tile_bytes), local);
    }
}

// A layer command given while a stroke is open ends the stroke first; when it
// then finds no memory, nothing of it is made or sent, but the stroke's end
// is: the peer's copy of the stroke ends too and takes none of the pen events
// that follow, which the painter's engine ignores, and both pictures agree.
TEST_F(PaintMgrTest, ALayerCommandCutShortForMemoryInAStrokeEndsThePeersStrokeToo)
{
    const struct {
        const char* name;
        std::function<void()> run;
    } rows[] = {
        {"copy", [&] { mgr->duplicate_layer(); }},
        {"merge down", [&] { mgr->exec_special(pc_merge_down); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        budget_app app;
        make(preset_one_layer, 256, 256);
        shared_peer sp(preset_one_layer, 256, 256, 0);
        sp.e->use_shared_image_budget();
        e->use_shared_image_budget();
        brush.size = 60;
        brush.opacity = 256;
        mgr->sync_brush_settings(2, settings);
        int time = 0;
        const auto fill = [&] {
            mgr->begin_paint(some_view);
            mgr->pen_first(-20, 20, 4096, time++);
            for (double y = 20; y < 240; y += 30)
                for (double x = -4; x < 280; x += 16)
                    mgr->pen_move(x, y, 4096, time++);
            mgr->set_pen_up();
            mgr->pen_up(280, 240, 4096, time++);
            mgr->end_paint();
            mgr->refresh_display();
        };
        fill();
        mgr->new_layer();
        settings.color = rgb24(20, 90, 200);
        mgr->sync_brush_settings(2, settings);
        fill();
        mgr->set_active_layer(pic->layer(1)); // the upper one: it merges down

        mgr->begin_paint(some_view);
        mgr->pen_first(30, 30, 4096, time++);
        mgr->pen_move(60, 40, 4096, time++);
        const std::size_t limit = picture_memory_limit();
        set_picture_memory_limit(picture_memory_used() + 1);
        row.run(); // whole layers' tiles: no room
        set_picture_memory_limit(limit);
        EXPECT_FALSE(e->is_stroke_open());
        EXPECT_EQ(pic->layer_count(), 2);
        for (double x = 70; x < 200; x += 16)
            mgr->pen_move(x, 120, 4096, time++);
        mgr->set_pen_up();
        mgr->pen_up(200, 120, 4096, time++);
        mgr->end_paint();
        mgr->refresh_display();

        for (const QString& l : take())
            EXPECT_TRUE(sp.reader.play(l, false)) << l.toStdString();
        EXPECT_FALSE(sp.e->is_stroke_open());
        EXPECT_EQ(sp.e->held_bytes(), e->held_bytes());
        ASSERT_EQ(layer_names(sp.pic), layer_names(*pic));
        for (int i = 0; i < pic->layer_count(); ++i)
            for (int ty = 0; ty < pic->tiles_y(); ++ty)
                for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                    const c_tile* a = pic->layer(i)->find_tile(tx, ty);
                    const c_tile* b = sp.pic.layer(i)->find_tile(tx, ty);
                    const bool ha = a && a->has_data(), hb = b && b->has_data();
                    ASSERT_EQ(ha, hb) << "layer " << i << " tile " << tx << "," << ty;
                    if (ha) {
                        EXPECT_TRUE(std::equal(a->data(), a->data() + rgba8_tile_bytes, b->data()))
                            << "layer " << i << " tile " << tx << "," << ty;
                    }
                }
    }
}
