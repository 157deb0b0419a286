// Random sequences of engine operations, hostile ones included: nothing may
// crash or leak (run under the sanitizers), the picture stays well formed, and
// the same sequence gives the same picture twice (local and replayed sides).
#include "engine_fixture.h"

#include <cmath>
#include <random>
#include <string>

namespace {

// Drives the engine with operations chosen by one std::mt19937, so a given seed always replays the
// same sequence; pic and e are borrowed from the fixture and not owned here.
struct random_run {
    c_pic* pic;
    c_paint_engine* e;
    std::mt19937 rng;

    // Plain modulo rather than a std distribution keeps the numbers identical on every standard
    // library; n <= 0 yields 0 instead of dividing by zero.
    int pick(int n) { return n <= 0 ? 0 : int(rng() % unsigned(n)); }
    // Both ends are inclusive: between(-1, 3) is -1 + pick(5), so -1 through 3.
    int between(int lo, int hi) { return lo + pick(hi - lo + 1); }
    // Built by the test on the picture's paint object but never inserted, so operations get a
    // layer pointer that no list knows.
    c_layer* foreign = nullptr; // a layer that is in no list
    // One call in 20 gives the foreign layer; otherwise the index runs from one below zero to one
    // past the last layer.
    c_layer* any_layer() { return pick(20) == 0 ? foreign : pic->layer(between(-1, pic->layer_count())); }

    // Writes random values straight into the paper or the selection mask, and does nothing unless
    // a stroke is open.
    void paint_something()
    {
        if (!e->is_stroke_open())
            return;
        // The rectangle may start up to 40 pixels left of or above the picture and reach 10 past
        // its far edges, so the clamping in the loops is exercised.
        int x = between(-40, pic->width() + 10), y = between(-40, pic->height() + 10);
        int w = between(0, 80), h = between(0, 80);
        // Comes before the writes so the tiles under the rectangle are loaded into the paper
        // before their pixel pointers are used.
        e->prepare_rect(x, y, w, h);
        for (int yy = std::max(y, 0); yy < std::min(y + h, pic->height()); yy += 3)
            for (int xx = std::max(x, 0); xx < std::min(x + w, pic->width()); xx += 3) {
                if (e->is_painting_layer()) {
                    // Four 16-bit channels, each holding an 8-bit value in its high byte, e.g.
                    // 0xAB becomes 0xAB00.
                    uint16_t* p = e->paper_pixel(xx, yy);
                    for (int c = 0; c < 4; ++c)
                        p[c] = uint16_t(pick(256) << 8);
                } else if (e->is_painting_selection()) {
                    *e->mask_pixel(xx, yy) = uint8_t(pick(256));
                }
            }
    }

    // Kept only for the failure message in the test body.
    int last_op = -1;
    void step()
    {
        // Cases 0 to 24 are explicit and 25 to 28 fall to the curve, so that branch gets 4 of 29
        // draws; 5/6 and 15/16 double their cases' weight.
        switch (last_op = pick(29)) {
        // begin_paint throws a const char* when the active tool cannot paint, which random tool
        // changes make common; the run goes on.
        case 0: try { e->begin_paint();
            } catch (const char*) {
            }
            break;
        case 1:
            // One pen_first in ten gets NaN, a huge value, infinity and a negative argument.
            if (pick(10) == 0)
                e->pen_first(NAN, 1e300, INFINITY, -1);
            else
                e->pen_first(between(-50, 300), between(-50, 300), between(-10, 5000), pick(1000));
            break;
        case 2: e->pen_move(between(-50, 300), between(-50, 300), between(-10, 5000), pick(1000)); break;
        case 3: e->pen_up(between(-50, 300), between(-50, 300), 0, pick(1000)); break;
        case 4: e->end_paint(); break;
        case 5:
        case 6: paint_something(); break;
        case 7: e->new_layer(); break;
        case 8: e->new_group(); break;
        case 9: e->duplicate_layer(); break;
        case 10: e->del_layer(); break;
        case 11: e->merge_down(any_layer()); break;
        // The target index may be up to 5 beyond either end of the list.
        case 12: e->layer_move(any_layer(), between(-5, pic->layer_count() + 5)); break;
        case 13: e->set_active_layer(any_layer()); break;
        case 14:
            switch (pick(5)) {
            case 0: e->layer_set_opacity(any_layer(), between(-20, 300)); break;
            case 1: e->layer_set_visible(any_layer(), pick(2)); break;
            case 2:
                // A third of the time an arbitrary 32-bit key; otherwise the pass key or one of
                // the first twelve entries of blend_keys.
                e->layer_set_blend_mode(any_layer(), pick(3) == 0 ? uint32_t(rng())
                                                     : pick(2)    ? key_pass
                                                                  : blend_keys[pick(12)]);
                break;
            case 3: e->layer_set_group_prev(any_layer(), pick(2)); break;
            default: e->layer_set_preserve_transparency(any_layer(), pick(2)); break;
            }
            break;
        case 15:
        case 16:
            // Up to 25 in a row, so calls on an empty history are reached.
            for (int n = between(1, 25); n > 0; --n)
                e->undo();
            break;
        case 17:
            for (int n = between(1, 25); n > 0; --n)
                e->redo();
            break;
        case 18: pick(2) ? e->select_all() : e->deselect(); break;
        case 19: {
            // The stroke test shows 80 clears the history, so it runs only one time in eight to
            // let history build up; -1 is not a listed code.
            static const int codes[] = {80, 100, 101, 110, 111, 81, -1};
            int code = codes[pick(7)];
            if (code != 80 || pick(8) == 0)
                e->exec_special(code);
            break;
        }
        case 20:
            if (pick(2))
                e->select_tool_kind(between(1, 7));
            else
                e->set_active_tool_id(between(-2, 101));
            // The same parameter the stroke test uses for stroke opacity, set to values below and
            // above its range.
            brush_param_set_double(e->active_tool()->param, 48, between(-100, 400));
            break;
        case 21: e->push_saved_marker(); break;
        case 22:
            if (pick(2)) {
                e->set_transp_color(pick(2));
            } else {
                // Any parameter to any value, as a peer may send it.
                static const double wild[] = {0, -1, 1e30, -1e30, 65537, 0.5, NAN, INFINITY, -INFINITY, 4096};
                const c_brush_param_info& info = c_brush_param_info::instance();
                // Any parameter known to the registry, chosen by position.
                int id = info.member(pick(info.count()))->id;
                brush_param_set_double(e->active_tool()->param, id, wild[pick(10)]);
                brush_param_set_bool(e->active_tool()->param, id, pick(2));
            }
            break;
        case 23:
            // set_pen_up comes before pen_up, as in the stroke tests; a throw from begin_paint
            // skips the whole stroke.
            try { // a whole stroke, as a pen lays it
                e->begin_paint();
                e->pen_first(between(-20, 170), between(-20, 120), 0, 0);
                for (int n = between(2, 12); n > 0; --n)
                    e->pen_move(between(-20, 170), between(-20, 120), between(0, 4096), n);
                e->set_pen_up();
                e->pen_up(0, 0, 0, 0);
                e->end_paint();
            } catch (const char*) {
            }
            break;
        case 24:
            // The picture drops its paper marks (a user leaves, a tile of a shared image changes).
            if (pick(2))
                pic->reset_paper();
            else
                pic->tile_changed(pick(pic->tiles_x()), pick(pic->tiles_y()));
            break;
        default:
            // Eight coordinates in 0..199 and two pressures in 0..4096.
            e->paint_curve(pick(200), pick(200), pick(200), pick(200), pick(200), pick(200), pick(200), pick(200),
                           pick(4097), pick(4097));
            e->refresh_display();
            break;
        }
    }

    // Invariants that must hold after every step; an ASSERT failure returns only from check, so
    // the caller tests HasFatalFailure.
    void check() const
    {
        ASSERT_GE(pic->layer_count(), 1);
        ASSERT_LE(pic->layer_count(), e->max_layers);
        ASSERT_GE(pic->index_of(pic->current_layer()), 0);
        ASSERT_FALSE(pic->current_layer()->is_divider());
        ASSERT_LE(e->max_depth(), c_paint_engine::max_folder_depth);
        for (c_layer* l : pic->layers()) {
            if (l->is_folder()) {
                ASSERT_NE(pic->find_folder_end(l), nullptr);
            }
        }
        // Saved markers are left out, since they do not count toward the undo limit.
        int real = 0;
        for (c_undo_data* r : e->undo_mgr()->undo_records())
            real += r->kind != uk_saved;
        ASSERT_LE(real, e->undo_mgr()->limit + 1);
    }
};

// Concatenates each layer's name, opacity and section, then the raw bytes of its tiles that hold
// data in row order, and finally the current layer's index; a tile without data adds nothing.
std::string fingerprint(c_pic* pic)
{
    std::string s;
    for (c_layer* l : pic->layers()) {
        s += l->name() + "|" + std::to_string(l->opacity()) + "|" + std::to_string(l->section()) + ";";
        for (int ty = 0; ty < pic->tiles_y(); ++ty)
            for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                c_tile* t = l->get_tile(tx, ty);
                if (t && t->has_data())
                    s.append(reinterpret_cast<const char*>(t->data()), t->size());
            }
    }
    s += std::to_string(pic->index_of(pic->current_layer()));
    return s;
}

} // namespace

// Each of four seeds plays twice on a fresh picture, and the two fingerprints must match; seed 2
// uses preset 0, the others preset 1.
TEST_F(EngineTest, RandomSequencesHoldUp)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::string prints[2];
        for (int side = 0; side < 2; ++side) {
            make(100, 70, seed == 2 ? 0 : 1);
            e->max_layers = 60;
            // Lives on the stack for one side and outlasts the run that points to it.
            c_layer foreign(pic->paint(), pic.get(), 0);
            random_run run{pic.get(), e, std::mt19937(seed)};
            run.foreign = &foreign;
            for (int i = 0; i < 2000; ++i) {
                // Snapshot of the layer names from before the step, used only if it fails.
                std::string before = names();
                run.step();
                run.check();
                if (HasFatalFailure()) {
                    ADD_FAILURE() << "seed " << seed << " step " << i << " op " << run.last_op << "\nbefore " << before
                                  << "\nafter  " << names();
                    // Ends the whole test at the first broken invariant, since later steps would
                    // build on a bad picture.
                    return;
                }
            }
            // Closes any stroke the random sequence left open and refreshes, so written-back
            // pixels are in the layers before the fingerprint is taken.
            e->end_paint();
            e->refresh_display();
            prints[side] = fingerprint(pic.get());
        }
        // EXPECT_EQ would print both fingerprints, which hold raw tile bytes.
        EXPECT_TRUE(prints[0] == prints[1]) << "seed " << seed;
    }
}
