// Replay equivalence: random local operations go through picture A's paint
// manager with a chat logger; its lines are played into a fresh picture B on
// another back end. Every layer's tiles and properties, the selection and the
// current layer must come out byte-identical. A and B run on different blend
// kernels (plain and SSE2, one way round or the other), as a painter and a peer
// on other processors would.
//
// Random numbers are drawn into named variables, one statement each: the order
// in which a call's arguments are evaluated is unspecified, and a seed must run
// the same scenario under every compiler.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chat/chat_log_player.h"
#include "chat/chat_logger.h"
#include "paint/brush_param.h"
#include "paint_refusal.h"
#include "paint/brush_preset.h"
#include "paint/line_stroke.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/blend.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

char view_token;
c_pic_view* const some_view = reinterpret_cast<c_pic_view*>(&view_token);

uint32_t key_of(const char* k)
{
    return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 |
           uint32_t(uint8_t(k[3])) << 24;
}

const char* const blend_keys[] = {"norm", "mul ", "scrn", "lddg", "over", "hLit", "lLit",
                                  "pLit", "dark", "lite", "diff", "lbrn", "pass"};

// Where two pictures first differ, or empty.
std::string difference(c_pic& a, c_pic& b)
{
    if (a.layer_count() != b.layer_count())
        return "layer count " + std::to_string(a.layer_count()) + " / " + std::to_string(b.layer_count());
    if (a.index_of(a.current_layer()) != b.index_of(b.current_layer()))
        return "current layer";
    for (int i = 0; i < a.layer_count(); ++i) {
        c_layer* la = a.layer(i);
        c_layer* lb = b.layer(i);
        const std::string at = "layer " + std::to_string(i) + ": ";
        if (la->name() != lb->name())
            return at + "name " + la->name() + " / " + lb->name();
        if (la->section() != lb->section() || la->is_visible() != lb->is_visible() || la->opacity() != lb->opacity() ||
            la->blend_key() != lb->blend_key() || la->is_clipping() != lb->is_clipping() ||
            la->protects_transparency() != lb->protects_transparency() ||
            la->is_pass_through() != lb->is_pass_through() || la->group != lb->group)
            return at + "properties";
        for (int ty = 0; ty < a.tiles_y(); ++ty)
            for (int tx = 0; tx < a.tiles_x(); ++tx) {
                const c_tile* ta = la->get_tile(tx, ty);
                const c_tile* tb = lb->get_tile(tx, ty);
                const bool da = tile_has_data(ta), db = tile_has_data(tb);
                if (da != db)
                    return at + "tile allocation " + std::to_string(tx) + "," + std::to_string(ty);
                if (da && std::memcmp(ta->data(), tb->data(), rgba8_tile_bytes) != 0)
                    return at + "tile bytes " + std::to_string(tx) + "," + std::to_string(ty);
            }
    }
    if (a.data()->selection_flag != b.data()->selection_flag)
        return "selection flag";
    std::vector<uint8_t> ra(size_t(a.width())), rb(size_t(a.width()));
    for (int y = 0; y < a.height(); ++y) {
        a.selection().read_row(0, y, a.width(), ra.data());
        b.selection().read_row(0, y, a.width(), rb.data());
        if (ra != rb)
            return "selection row " + std::to_string(y);
    }
    c_paint_engine* ea = a.paint_engine();
    c_paint_engine* eb = b.paint_engine();
    if (ea->can_undo() != eb->can_undo() || ea->can_redo() != eb->can_redo())
        return "history";
    if (ea->active_tool()->id != eb->active_tool()->id)
        return "active tool";
    return {};
}

class replay_run {
public:
    replay_run(uint32_t seed, int preset)
        : rng_(seed), preset_(preset), split_moves_(seed % 2 == 1), sse2_on_a_(seed % 4 < 2), avx2_(seed % 8 >= 4)
    {
        a_ = make_pic(paint_a_);
        b_ = make_pic(paint_b_);
        log_ = new c_chat_logger;
        a_->paint_mgr()->set_listener(log_);
        player_ = new c_chat_log_player(b_->paint_engine());
        b_->paint_mgr()->set_player(player_);
        settings_.brush = &brush_;
    }

    std::unique_ptr<c_pic> make_pic(c_paint& paint)
    {
        auto p = std::make_unique<c_pic>(&paint, 0, 300, 200, false);
        p->setup_layer_preset(preset_);
        p->rebuild_layer_tree();
        return p;
    }

    ~replay_run() { use_kernels(false); }

    // The vector kernels (AVX2 ones for half of the seeds, where the processor has them) or the plain ones.
    void use_kernels(bool vector)
    {
        set_use_sse2(vector);
        set_use_avx2(vector && avx2_);
    }

    int next(int n) { return int(rng_() % uint32_t(n)); }
    rgb24 random_color()
    {
        const auto r = uint8_t(next(256));
        const auto g = uint8_t(next(256));
        const auto b = uint8_t(next(256));
        return rgb24(r, g, b);
    }
    double real(double lo, double hi) { return lo + (hi - lo) * double(rng_() % 100000) / 100000.0; }

    // Plays the lines written since the last call; every one must be accepted.
    void deliver()
    {
        use_kernels(!sse2_on_a_);
        for (int i = log_->sent_count(); i < log_->line_count(); ++i) {
            const QString& line = log_->line_at(i);
            bool ok;
            if (split_moves_ && line.startsWith("9,")) {
                // The chat client parses pen moves into numbers on arrival.
                const QStringList f = line.split(',');
                ok = f.size() == 4 && player_->pen_move(f[1].toFloat(), f[2].toFloat(), f[3].toFloat(), -1);
            } else {
                ok = player_->play(line, false);
            }
            EXPECT_TRUE(ok) << line.toStdString();
            ++lines_;
            if (next(8) == 0)
                b_->refresh_display(); // the replaying side redraws when it likes
        }
        log_->set_sent_count(log_->line_count());
        log_->release_sent();
        use_kernels(sse2_on_a_);
    }

    void change_brush()
    {
        switch (next(9)) {
        case 0: brush_.size = float(real(0.5, 80)); break;
        case 1: brush_.opacity = uint16_t(next(257)); break;
        case 2: brush_.ps_opacity = uint16_t(next(3) ? 256 : next(256)); break;
        case 3: brush_.spacing = float(real(0.7, 120)); break;
        case 4: brush_.flags[bf_prs_opacity] = next(2); break;
        case 5: brush_.flags[bf_prs_size] = next(2); break;
        case 6: brush_.mix = float(real(0, 256)); break;
        case 7: brush_.prs_curve[bc_size] = next(2) ? QString() : QStringLiteral("0 0 2048 1024 4096 4096"); break;
        case 8: {
            const auto& presets = default_brush_presets();
            brush_ = brush_preset_record(presets.at(size_t(next(int(presets.size())))).text);
            break;
        }
        }
    }

    void stroke()
    {
        static const int kinds[] = {2, 2, 2, 3, 5, 6};
        c_paint_mgr* m = a_->paint_mgr();
        for (int i = next(4); i > 0; --i)
            change_brush();
        if (next(4) == 0)
            settings_.color = random_color();
        if (next(6) == 0)
            settings_.back_color = random_color();
        if (next(10) == 0)
            settings_.transparent = !settings_.transparent;
        if (next(5) == 0) {
            // The straight-line tool's stroke, exactly as the tool sends it.
            const point2d a(real(-20, 320), real(-20, 220)), b(real(-20, 320), real(-20, 220));
            const int kind = kinds[next(6)];
            zk_test::paint_unless_nothing_to_paint_on(
                a_.get(), [&] { paint_line_stroke(m, some_view, kind, settings_, a, b, 1000, 1100); });
            return;
        }
        m->sync_brush_settings(kinds[next(6)], settings_);
        if (!zk_test::paint_unless_nothing_to_paint_on(a_.get(), [&] { m->begin_paint(some_view); }))
            return; // the tool stops here
        double x = real(-20, 320);
        double y = real(-20, 220);
        m->pen_first(x, y, 0, 1000);
        const int n = 2 + next(25);
        for (int i = 0; i < n; ++i) {
            x += real(-30, 30);
            y += real(-30, 30);
            const double pressure = real(0, 4096);
            m->pen_move(x, y, pressure, 1000 + i);
            if (next(3) == 0)
                m->refresh_display(); // as the freehand tool does after its moves
            if (next(60) == 0)
                layer_property(); // a shortcut during the stroke ends it
            if (i == n - 3)
                m->set_pen_up();
        }
        m->pen_up(x, y, 0, 2000);
        m->end_paint();
        m->refresh_display();
    }

    c_layer* some_layer() { return a_->layer(next(a_->layer_count())); }

    void layer_property()
    {
        c_paint_mgr* m = a_->paint_mgr();
        c_layer* l = some_layer();
        switch (next(5)) {
        case 0: m->layer_set_visible(l, next(4) != 0); break;
        case 1: {
            const int opacity = next(256);
            m->layer_set_opacity(l, opacity);
            break;
        }
        case 2: {
            const int mode = next(13);
            m->layer_set_blend_mode(l, key_of(blend_keys[mode]));
            break;
        }
        case 3: {
            const bool on = next(2);
            m->layer_set_group_prev(l, on);
            break;
        }
        case 4: {
            const bool on = next(2);
            m->layer_set_preserve_transparency(l, on);
            break;
        }
        }
    }

    void step()
    {
        c_paint_mgr* m = a_->paint_mgr();
        const int r = next(100);
        if (r < 40) {
            stroke();
        } else if (r < 45) {
            m->set_color_rgb(random_color());
        } else if (r < 53) {
            m->set_active_layer(some_layer());
        } else if (r < 63) {
            layer_property();
        } else if (r < 68) {
            m->new_layer();
        } else if (r < 71) {
            m->del_layer();
        } else if (r < 74) {
            m->duplicate_layer();
        } else if (r < 78) {
            c_layer* l = some_layer();
            const int to = next(a_->layer_count() + 4) - 2;
            m->layer_move(l, to);
        } else if (r < 81) {
            m->exec_special(pc_new_folder);
        } else if (r < 84) {
            m->exec_special(pc_merge_down);
        } else if (r < 87) {
            m->exec_special(next(2) ? pc_select_all : pc_deselect);
        } else if (r < 88) {
            m->exec_special(pc_clear_image);
        } else if (r < 95) {
            for (int i = 1 + (next(5) == 0 ? 22 : next(4)); i > 0; --i)
                m->undo(); // at times past the limit
        } else {
            for (int i = 1 + next(4); i > 0; --i)
                m->redo();
        }
    }

    void run(int steps)
    {
        use_kernels(sse2_on_a_);
        for (int i = 0; i < steps; ++i) {
            step();
            deliver();
            if (i % 10 == 9) {
                const std::string d = difference(*a_, *b_);
                ASSERT_EQ(d, "") << "after step " << i;
            }
        }
        b_->refresh_display();
        ASSERT_EQ(difference(*a_, *b_), "");
        EXPECT_GT(lines_, steps);
    }

private:
    std::mt19937 rng_;
    int preset_;
    bool split_moves_;
    bool sse2_on_a_; // A paints with the vector kernels and B replays with the plain ones, or the reverse
    bool avx2_;      // the vector kernels are the AVX2 ones
    c_paint paint_a_, paint_b_;
    std::unique_ptr<c_pic> a_, b_;
    c_chat_logger* log_ = nullptr;        // owned by A's manager
    c_chat_log_player* player_ = nullptr; // owned by B's manager
    c_brush_param brush_;
    brush_snapshot settings_;
    int lines_ = 0;
};

class ReplayEquivalence : public ::testing::TestWithParam<uint32_t> {
protected:
    static void SetUpTestSuite() { install_paint_engine(); }
};

} // namespace

TEST_P(ReplayEquivalence, RandomOperationsReplayByteIdentical)
{
    QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const uint32_t seed = GetParam();
    replay_run run(seed, seed % 4 == 3 ? 3 : 0);
    run.run(150);
    qInstallMessageHandler(old);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReplayEquivalence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));
