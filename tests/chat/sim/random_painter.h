/*
 * The painter draws every choice from one seeded Mersenne Twister, so a seed repeats its
 * operations as long as the picture answers alike; layer counts feed some draws. step either
 * carries on an open stroke or picks one operation from a roll of 100. A started stroke is left
 * open, so the caller must keep calling step while stroke_open is true for the stroke to end.
 */
#pragma once
// A random painter for the chat convergence tests: one operation at a time
// through a picture's paint manager, as a user would make them: brush strokes
// (which may stay open across calls), line-tool lines, layer operations,
// selections, clears, undo and redo, and now and then the wish to chat.
#include <random>

#include "paint/brush_param.h"
#include "paint/brush_preset.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "paint_refusal.h"

class random_painter {
public:
    // nothing means an open stroke was continued, done means an operation ran or a stroke start
    // was given up, and chat leaves sending the line to the caller.
    enum class result { nothing, done, chat };

    explicit random_painter(uint32_t seed) : m_rng(seed) { m_settings.brush = &m_brush; }

    // n must be at least 1, since the draw is taken modulo n.
    int next(int n) { return int(m_rng() % uint32_t(n)); }
    // Values come in steps of (hi - lo) / 100000 and reach lo but never hi: real(-20, 20) yields
    // -20 up to 19.9996.
    double real(double lo, double hi) { return lo + (hi - lo) * double(m_rng() % 100000) / 100000.0; }
    bool stroke_open() const { return m_stroke; }

    // Continues the open stroke, or makes one new operation (the stroke it
    // begins may stay open). `chat` asks the caller to send a chat line.
    result step(c_pic* p)
    {
        c_paint_mgr* m = p->paint_mgr();
        // Each call makes 1 to 6 moves of up to 20 pixels each way with random pressure and one
        // time step per move; one call in three ends the stroke.
        if (m_stroke) {
            for (int i = 1 + next(6); i > 0; --i) {
                m_x += real(-20, 20);
                m_y += real(-20, 20);
                m->pen_move(m_x, m_y, real(0, 4096), m_time++);
            }
            if (next(3) == 0) {
                // set_pen_up comes before pen_up, end_paint and the redraw, in the order the
                // line-tool branch below also keeps.
                m->set_pen_up();
                m->pen_up(m_x, m_y, 0, m_time++);
                m->end_paint();
                m->refresh_display();
                m_stroke = false;
            }
            return result::nothing;
        }
        const int r = next(100);
        // A roll below 40 only begins a stroke and returns with it open, so the next call
        // continues it instead of choosing again.
        if (r < 40) {
            static const int kinds[] = {2, 2, 2, 3, 5, 6};
            for (int i = next(3); i > 0; --i)
                change_brush();
            if (next(3) == 0)
                m_settings.color = rgb24(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)));
            m->sync_brush_settings(kinds[next(6)], m_settings);
            // When there is nothing to paint on, the stroke never opens.
            if (!zk_test::paint_unless_nothing_to_paint_on(p, [&] { m->begin_paint(view()); }))
                return result::done;
            // The start may lie up to 10 pixels outside the picture.
            m_x = real(-10, p->width() + 10);
            m_y = real(-10, p->height() + 10);
            m->pen_first(m_x, m_y, 0, m_time++);
            m_stroke = true;
            return result::done;
        }
        if (r < 46) {
            // A straight line of the line tool: one stroke from start to end at full pressure.
            m->sync_brush_settings(2, m_settings);
            if (!zk_test::paint_unless_nothing_to_paint_on(p, [&] { m->begin_paint(view()); }))
                return result::done;
            const double x0 = real(0, p->width()), y0 = real(0, p->height());
            const double x1 = real(0, p->width()), y1 = real(0, p->height());
            // The line takes three time steps (first, move, up), and m_time advances past them
            // afterwards.
            m->pen_first(x0, y0, 4096, m_time);
            m->pen_move(x1, y1, 4096, m_time + 1);
            m->set_pen_up();
            m->pen_up(x1, y1, 4096, m_time + 2);
            m->end_paint();
            m_time += 3;
        } else if (r < 54) {
            m->set_active_layer(some_layer(p));
        } else if (r < 62) {
            c_layer* l = some_layer(p);
            switch (next(4)) {
            case 0: m->layer_set_visible(l, next(4) != 0); break;
            case 1: m->layer_set_opacity(l, next(256)); break;
            case 2: m->layer_set_blend_mode(l, key_of(blend_keys[next(8)])); break;
            case 3: m->layer_set_preserve_transparency(l, next(2)); break;
            }
        } else if (r < 66) {
            m->new_layer();
        } else if (r < 68) {
            m->del_layer();
        } else if (r < 70) {
            m->duplicate_layer();
        } else if (r < 73) {
            // The target runs from -1 to the layer count, one place beyond either end.
            m->layer_move(some_layer(p), next(p->layer_count() + 2) - 1);
        } else if (r < 75) {
            m->exec_special(next(2) ? 101 : 100);
        } else if (r < 77) {
            m->exec_special(next(2) ? 110 : 111);
        } else if (r < 80) {
            m->exec_special(80); // clear
        } else if (r < 90) {
            for (int i = 1 + next(3); i > 0; --i)
                m->undo();
        } else if (r < 94) {
            m->redo();
        } else {
            return result::chat;
        }
        // Only operations that fall through here are redrawn; a stroke start, a refused line and a
        // chat return before it.
        m->refresh_display();
        return result::done;
    }

private:
    static c_pic_view* view()
    {
        // The address of a static byte serves as the view pointer; it is only passed along, never
        // read.
        static char token;
        return reinterpret_cast<c_pic_view*>(&token);
    }
    static uint32_t key_of(const char* k)
    {
        return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 |
               uint32_t(uint8_t(k[3])) << 24;
    }
    static constexpr const char* blend_keys[] = {"norm", "mul ", "scrn", "over", "dark", "lite", "diff", "pass"};

    // next(7) gives cases 5 and 6 to the default, so a preset replaces the whole brush two times
    // in seven.
    void change_brush()
    {
        switch (next(7)) {
        case 0: m_brush.size = float(real(0.5, 40)); break;
        case 1: m_brush.opacity = uint16_t(next(257)); break;
        case 2: m_brush.spacing = float(real(0.7, 60)); break;
        case 3: m_brush.flags[bf_prs_size] = next(2); break;
        case 4: m_brush.mix = float(real(0, 256)); break;
        default: {
            const auto& presets = default_brush_presets();
            m_brush = brush_preset_record(presets.at(size_t(next(int(presets.size())))).text);
            break;
        }
        }
    }

    c_layer* some_layer(c_pic* p) { return p->layer(next(p->layer_count())); }

    std::mt19937 m_rng;
    c_brush_param m_brush;
    brush_snapshot m_settings;
    bool m_stroke = false;
    double m_x = 0, m_y = 0;
    // Every pen event takes the next time, strokes and lines alike, so the times the manager sees
    // never go back.
    int m_time = 1000;
};
