// Random painting with folders, clip groups, moves in and out of folders,
// strokes and smudges on folders, colour pick-up with supplement S lowered,
// undo and redo at the byte share and the layer ceiling, replayed three ways:
// the painter's own engine (its paint manager with a chat logger), a viewer
// whose display repaints and whose image is saved at random points (also while
// a stroke is open), and a late joiner that never repaints and takes the lines
// in large late batches. Episodes aim at what differs between the copies: a
// smudge on a folder whose display composite only the viewer has (its
// members just changed), its colour carried into a raster stroke; layer
// commands within a stroke after the viewer saved, the painter's paper
// unwritten; shares small enough that one tile more in an undo record
// changes what the history forgets. At checkpoints between strokes, not only at the end,
// all three must hold the same layer list with the same properties, the same
// bytes in every raster layer, the same selection and the same refusals.
//
// Fixed seeds run in CI; ZK_RANDOM_SEED=<n> runs that seed instead, and
// ZK_RANDOM_STEPS=<n> changes the number of operations.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chat/chat_logger.h"
#include "fixture_replay.h"
#include "paint_refusal.h"
#include "paint/brush_param.h"
#include "paint/brush_preset.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

char view_token;
c_pic_view* const some_view = reinterpret_cast<c_pic_view*>(&view_token);

constexpr int pic_w = 200, pic_h = 150;

uint32_t key_of(const char* k)
{
    return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 |
           uint32_t(uint8_t(k[3])) << 24;
}

const char* const blend_keys[] = {"norm", "mul ", "scrn", "over", "dark", "lite", "diff", "pass"};

// The painter's picture, outside any shared image, with the budget every
// client of a shared image uses.
struct painter {
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_chat_logger* log = nullptr; // owned by the manager

    explicit painter(int preset)
    {
        install_paint_engine();
        pic = std::make_unique<c_pic>(&paint, 0, pic_w, pic_h, false);
        pic->setup_layer_preset(preset);
        pic->rebuild_layer_tree();
        pic->paint_engine()->use_shared_image_budget();
        log = new c_chat_logger;
        pic->paint_mgr()->set_listener(log);
    }
};

class random_run {
public:
    // `ceiling` > 0 lowers the layer ceiling of all three copies alike.
    random_run(uint32_t seed, int preset, int ceiling)
        : rng_(seed), fixture_{"random", pic_w, pic_h, preset}, painter_(preset), viewer_(fixture_), joiner_(fixture_)
    {
        settings_.brush = &brush_;
        if (ceiling > 0)
            for (c_pic* p : {pic(), viewer_.pic(), joiner_.pic()})
                p->paint_engine()->max_layers = ceiling;
    }

    int next(int n) { return int(rng_() % uint32_t(n)); }
    double real(double lo, double hi) { return lo + (hi - lo) * double(rng_() % 100000) / 100000.0; }
    c_pic* pic() const { return painter_.pic.get(); }
    c_paint_mgr* mgr() const { return pic()->paint_mgr(); }

    // The lines the painter wrote since the last call go to the viewer now
    // (repainting and saving at random points) and wait for the joiner.
    void deliver()
    {
        c_chat_logger* log = painter_.log;
        for (int i = log->sent_count(); i < log->line_count(); ++i) {
            const QString& line = log->line_at(i);
            lines_ << line;
            viewer_.play(line, int(lines_.size()), viewer_refused_);
            const int r = next(40);
            if (r == 0)
                viewer_.save(); // also within an open stroke: every picture's paper written back
            else if (r < 12)
                viewer_.repaint();
        }
        log->set_sent_count(log->line_count());
        log->release_sent();
    }

    // The joiner catches up with everything sent so far, never repainting.
    void catch_up_joiner()
    {
        for (; joined_ < lines_.size(); ++joined_)
            joiner_.play(lines_[joined_], int(joined_ + 1), joiner_refused_);
    }

    void change_brush()
    {
        switch (next(11)) {
        case 0: brush_.size = float(real(1, 60)); break;
        case 1: brush_.opacity = uint16_t(next(257)); break;
        case 2: brush_.ps_opacity = uint16_t(next(3) ? 256 : next(256)); break;
        case 3: brush_.spacing = float(real(2, 60)); break;
        case 4: brush_.mix = float(real(0, 256)); break;
        case 5: brush_.mix_mode = next(2); break; // 1: colour pick-up (smudge)
        case 6: brush_.supplement_s = float(next(2) ? 256 : real(0, 256)); break;
        case 7: brush_.supplement = float(real(0, 256)); break;
        case 8:
            brush_.mix_a1 = float(real(0, 256));
            brush_.mix_a2 = float(real(0, 256));
            break;
        case 9: brush_.blur = float(next(2) ? 0 : real(0, 256)); break;
        default: {
            const auto& presets = default_brush_presets();
            brush_ = brush_preset_record(presets.at(size_t(next(int(presets.size())))).text);
            break;
        }
        }
    }

    // Opens a stroke (on whatever is current, a folder included) and lays a
    // few moves; it may stay open across steps, so saves and repaints of the
    // viewer fall inside it.
    // `planned`: a brush stroke with the brush as the caller set it and the
    // same foreground colour (so the colour the brush carries stays).
    void stroke_begin(bool planned = false)
    {
        static const int kinds[] = {2, 2, 2, 2, 3, 5};
        if (planned) {
            settings_.transparent = false;
        } else {
            for (int i = next(4); i > 0; --i)
                change_brush();
            if (next(6) == 0)
                settings_.color = rgb24(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)));
            if (next(12) == 0)
                settings_.transparent = !settings_.transparent;
        }
        mgr()->sync_brush_settings(planned ? 2 : kinds[next(6)], settings_);
        if (!zk_test::paint_unless_nothing_to_paint_on(pic(), [&] { mgr()->begin_paint(some_view); }))
            return;
        x_ = real(-10, pic_w + 10);
        y_ = real(-10, pic_h + 10);
        mgr()->pen_first(x_, y_, real(0, 4096), time_++);
        stroke_ = true;
        stroke_moves();
    }

    void stroke_moves()
    {
        for (int i = 1 + next(8); i > 0; --i) {
            x_ += real(-25, 25);
            y_ += real(-25, 25);
            mgr()->pen_move(x_, y_, real(0, 4096), time_++);
            if (next(4) == 0)
                mgr()->refresh_display(); // as the freehand tool does after its moves
        }
    }

    void stroke_end()
    {
        mgr()->set_pen_up();
        mgr()->pen_up(x_, y_, 0, time_++);
        mgr()->end_paint();
        mgr()->refresh_display();
        stroke_ = false;
    }

    c_layer* some_layer() { return pic()->layer(next(pic()->layer_count())); }

    // A raster layer when there is one, else any layer.
    c_layer* some_raster()
    {
        std::vector<c_layer*> raster;
        for (c_layer* l : pic()->layers())
            if (!l->is_folder() && !l->is_divider())
                raster.push_back(l);
        return raster.empty() ? some_layer() : raster[size_t(next(int(raster.size())))];
    }

    // A folder when there is one, else any layer.
    c_layer* some_folder()
    {
        std::vector<c_layer*> folders;
        for (c_layer* l : pic()->layers())
            if (l->is_folder())
                folders.push_back(l);
        return folders.empty() ? some_layer() : folders[size_t(next(int(folders.size())))];
    }

    // A layer command while a stroke is open, often right after the viewer
    // saved (its paper written back, the painter's and the joiner's maybe
    // not): the command ends the stroke, and the share it counts must not
    // depend on when a copy last wrote its paper back.
    void command_within_stroke()
    {
        // Long moves that reach tiles the layer does not hold yet, with no
        // refresh of the painter's display: its paper keeps them unwritten.
        for (int i = 2 + next(4); i > 0; --i) {
            x_ = real(0, pic_w);
            y_ = real(0, pic_h);
            mgr()->pen_move(x_, y_, real(2048, 4096), time_++);
        }
        deliver();
        const bool saved = next(2) == 0;
        if (saved)
            viewer_.save();
        if (next(saved ? 4 : 2) == 0)
            mgr()->refresh_display();
        c_paint_mgr* m = mgr();
        switch (next(9)) {
        case 0:
        case 7: m->new_layer(); break;
        case 8:
        case 1: m->duplicate_layer(); break;
        case 2: m->exec_special(pc_new_folder); break;
        case 3: m->layer_move(next(2) ? some_folder() : some_layer(), next(pic()->layer_count() + 2) - 1); break;
        case 4: m->exec_special(pc_merge_down); break;
        case 5: m->layer_set_group_prev(some_layer(), next(2) != 0); break;
        default: m->del_layer(); break;
        }
        if (stroke_)
            stroke_end(); // the tool lets go of the pen it no longer paints with
    }

    // The raster layers inside the folder, by the list alone: below the
    // header down to its divider (the painter's layer tree is made only when
    // it is shown).
    std::vector<c_layer*> members_of(c_layer* folder)
    {
        std::vector<c_layer*> members;
        for (int i = pic()->index_of(folder) - 1, depth = 0; folder->is_folder() && i >= 0 && depth >= 0; --i) {
            c_layer* l = pic()->layer(i);
            if (l->is_divider())
                --depth;
            else if (l->is_folder())
                ++depth;
            else
                members.push_back(l);
        }
        return members;
    }

    // A smudge on a folder whose display composites differ between the
    // copies: an undo or a move changes its members just before, and only
    // the viewer's display repaints. The pick-up and the stroke's record
    // must read the members afresh, so the colour it picks, carried into a
    // raster stroke with the same foreground colour and supplement S lowered,
    // and the bytes its record holds are the same on every copy.
    void folder_smudge()
    {
        c_paint_mgr* m = mgr();
        // A folder with members, made to compose its own tiles when it
        // passes them through; a stroke on one of its members, so there is
        // something to compose and pick up.
        std::vector<c_layer*> folders, members;
        for (c_layer* l : pic()->layers())
            if (l->is_folder() && !members_of(l).empty())
                folders.push_back(l);
        c_layer* folder = folders.empty() ? some_folder() : folders[size_t(next(int(folders.size())))];
        members = members_of(folder);
        if (folder->is_folder() && folder->is_pass_through())
            m->layer_set_blend_mode(folder, key_of(blend_keys[next(7)]));
        if (!members.empty()) {
            m->set_active_layer(members[size_t(next(int(members.size())))]);
            brush_.mix_mode = 0;
            brush_.opacity = uint16_t(160 + next(97));
            brush_.ps_opacity = 256;
            brush_.size = float(real(15, 60));
            if (next(2) == 0)
                settings_.color = rgb24(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)));
            stroke_begin(true);
            if (stroke_)
                stroke_end();
        }
        m->refresh_display();
        switch (next(4)) {
        case 0: m->undo(); break;
        case 1: m->layer_move(some_raster(), next(pic()->layer_count() + 2) - 1); break;
        case 2: m->layer_set_visible(some_raster(), next(2) != 0); break;
        default: break;
        }
        deliver();
        viewer_.repaint();
        m->set_active_layer(folder);
        brush_.mix_mode = 1;
        brush_.mix = float(real(128, 256));
        brush_.mix_s = float(real(128, 256));
        brush_.supplement_s = float(real(0, 128));
        brush_.opacity = uint16_t(128 + next(129));
        stroke_begin(true);
        if (!stroke_)
            return;
        stroke_end();
        deliver();
        if (next(4) == 0)
            return;
        // The colour carried on: same foreground colour, supplement S low,
        // alpha mixed.
        m->set_active_layer(some_raster());
        brush_.supplement_s = float(real(0, 96));
        brush_.mix_a1 = float(real(0, 256));
        brush_.mix_a2 = float(real(0, 256));
        brush_.opacity = uint16_t(128 + next(129));
        stroke_begin(true);
        if (stroke_)
            stroke_end();
    }

    void step()
    {
        if (stroke_) {
            const int r = next(12);
            if (r < 2)
                command_within_stroke();
            else if (r < 6)
                stroke_end();
            else
                stroke_moves();
            return;
        }
        c_paint_mgr* m = mgr();
        const int r = next(100);
        if (r < 26) {
            stroke_begin();
        } else if (r < 30) {
            // A stroke on a folder, often a smudge with its pick-up.
            m->set_active_layer(some_folder());
            if (next(2) == 0) {
                brush_.mix_mode = 1;
                brush_.mix = float(real(128, 256));
                brush_.mix_s = float(real(128, 256));
                brush_.supplement_s = float(real(0, 128));
            }
            stroke_begin();
        } else if (r < 40) {
            folder_smudge();
        } else if (r < 44) {
            m->set_active_layer(some_layer());
        } else if (r < 50) {
            c_layer* l = some_layer();
            switch (next(4)) {
            case 0: m->layer_set_visible(l, next(4) != 0); break;
            case 1: m->layer_set_opacity(l, next(256)); break;
            case 2: m->layer_set_blend_mode(l, key_of(blend_keys[next(8)])); break;
            default: m->layer_set_preserve_transparency(l, next(2)); break;
            }
        } else if (r < 55) {
            m->layer_set_group_prev(some_layer(), next(3) != 0); // clip groups
        } else if (r < 62) {
            // Moves in and out of folders, folders with their contents among them.
            m->layer_move(next(2) ? some_folder() : some_layer(), next(pic()->layer_count() + 2) - 1);
        } else if (r < 66) {
            m->new_layer();
        } else if (r < 69) {
            m->exec_special(pc_new_folder);
        } else if (r < 74) {
            m->duplicate_layer(); // the share and the ceiling are reached by copies
        } else if (r < 76) {
            m->del_layer();
        } else if (r < 78) {
            m->exec_special(pc_merge_down);
        } else if (r < 80) {
            m->exec_special(next(2) ? pc_select_all : pc_deselect);
        } else if (r < 81) {
            m->exec_special(pc_clear_image);
        } else if (r < 91) {
            for (int i = 1 + (next(5) == 0 ? 15 : next(3)); i > 0; --i)
                m->undo();
        } else {
            for (int i = 1 + next(4); i > 0; --i)
                m->redo();
        }
    }

    // The three copies agree: the state of every picture and the refusals.
    std::string compare(const std::string& where)
    {
        catch_up_joiner();
        c_pic* mine = pic();
        mine->paint_engine()->flush_paper();
        const QStringList own = fixture_replay::picture_state(mine);
        const QStringList seen = fixture_replay::picture_state(viewer_.pic());
        const QStringList late = fixture_replay::picture_state(joiner_.pic());
        const auto first = [](const QStringList& a, const QStringList& b) -> std::string {
            for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i)
                if (a.value(i) != b.value(i))
                    return "item " + std::to_string(i) + ":\n  " + a.value(i).left(300).toStdString() + "\n  " +
                           b.value(i).left(300).toStdString();
            return {};
        };
        if (std::string d = first(own, seen); !d.empty())
            return where + ": painter against viewer, " + d;
        if (std::string d = first(own, late); !d.empty())
            return where + ": painter against late joiner, " + d;
        if (viewer_refused_ != joiner_refused_)
            return where + ": viewer refused " + viewer_refused_.join(QStringLiteral("; ")).toStdString() +
                   "\n  joiner refused " + joiner_refused_.join(QStringLiteral("; ")).toStdString();
        // The painter sends only what its own engine carried out: a copy that
        // refuses any of it has left the painter's picture.
        const int peer_refusals = viewer_.pic()->paint_engine()->budget_refusals();
        if (peer_refusals != 0)
            return where + ": the viewer refused " + std::to_string(peer_refusals) +
                   " commands the painter carried out";
        if (mine->paint_engine()->can_undo() != viewer_.pic()->paint_engine()->can_undo() ||
            mine->paint_engine()->can_redo() != viewer_.pic()->paint_engine()->can_redo())
            return where + ": undo history";
        return {};
    }

    std::string run(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            step();
            deliver();
            const bool checkpoint = !stroke_ && next(6) == 0;
            if (checkpoint || (every_step_ && !stroke_)) {
                if (std::string d = compare("after step " + std::to_string(i)); !d.empty())
                    return d;
            }
        }
        if (stroke_)
            stroke_end();
        deliver();
        return compare("at the end");
    }

    int refusals() const { return pic()->paint_engine()->budget_refusals(); }

private:
    std::mt19937 rng_;
    fixture_replay::fixture fixture_;
    painter painter_;
    fixture_replay::viewer viewer_;
    fixture_replay::viewer joiner_;
    QStringList lines_;
    qsizetype joined_ = 0;
    QStringList viewer_refused_, joiner_refused_;
    c_brush_param brush_;
    brush_snapshot settings_;
    bool stroke_ = false;
    // ZK_RANDOM_EVERY_STEP=1 compares after every step outside a stroke, to
    // find where a difference starts.
    const bool every_step_ = qEnvironmentVariableIntValue("ZK_RANDOM_EVERY_STEP") != 0;
    double x_ = 0, y_ = 0;
    int time_ = 1000;
};

std::vector<uint32_t> seeds()
{
    bool ok = false;
    const uint32_t one = uint32_t(qEnvironmentVariableIntValue("ZK_RANDOM_SEED", &ok));
    if (ok)
        return {one};
    return {1u, 2u, 3u, 4u, 5u, 6u, 12u};
}

} // namespace

TEST(RandomReplay, PainterViewerAndLateJoinerAgreeAtEveryCheckpoint)
{
    QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    bool ok = false;
    const int steps_env = qEnvironmentVariableIntValue("ZK_RANDOM_STEPS", &ok);
    const int steps = ok && steps_env > 0 ? steps_env : 400;
    int refused = 0;
    for (uint32_t seed : seeds()) {
        // A share of a few written layers: the budget refuses and the history
        // forgets steps often (every client of an image runs with the same
        // share). The smaller ones make one tile more or less in an undo
        // record change what the history forgets.
        static const int share_kb[] = {400, 160, 240, 112};
        set_pic_user_share_bytes(int64_t(share_kb[seed % 4]) * 1024);
        // Presets with folders (4 folders, 4 small folders) and the one-layer
        // one, whose share is the scaled one; half the seeds with a ceiling
        // of 24 layers.
        const int preset = seed % 3 == 0   ? preset_one_layer
                           : seed % 3 == 1 ? preset_four_folders
                                           : preset_small_folders;
        random_run run(seed, preset, seed % 2 == 0 ? 24 : 0);
        const std::string d = run.run(steps);
        EXPECT_EQ(d, "") << "seed " << seed << " (ZK_RANDOM_SEED=" << seed << " repeats it)";
        refused += run.refusals();
        if (!d.empty())
            break;
    }
    set_pic_user_share_bytes(0);
    qInstallMessageHandler(old);
    if (!ok && qEnvironmentVariableIsEmpty("ZK_RANDOM_SEED")) {
        EXPECT_GT(refused, 0) << "the fixed seeds should reach the budget";
    }
}
