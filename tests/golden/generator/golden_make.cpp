// Makes the golden replay sequences: a random painter works on a picture through
// its paint manager, which writes the paint log lines; the lines are replayed on
// a fresh picture and the hashes of that replay are stored beside them.
//
//   golden_make <output folder>
//
// Run from the build's program folder (the tips and textures are found beside
// the program). The sequences are made once and checked in; making them again
// gives new lines only when the painter below changes.
//
// Random numbers are drawn into named variables, one statement each: the order
// in which a call's arguments are evaluated is unspecified.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "golden/golden_replay.h"
#include "paint/brush_param.h"
#include "paint/brush_preset.h"
#include "paint/brush_span.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "paint_refusal.h"

namespace {

char view_token;
c_pic_view* const some_view = reinterpret_cast<c_pic_view*>(&view_token);

// Thirteen keys; m_next_key % 13 in layer_operation depends on that count.
const char* const layer_keys[] = {"norm", "mul ", "scrn", "lddg", "over", "hLit", "lLit",
                                  "pLit", "dark", "lite", "diff", "lbrn", "pass"};

// Packs four characters into one number with the first in the low byte, so every key needs at
// least four characters.
uint32_t key_of(const char* k)
{
    return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 |
           uint32_t(uint8_t(k[3])) << 24;
}

// What a sequence leans on.
enum class theme { strokes, rotation, layers };

// Makes every choice from one mt19937 seeded by the plan. The same seed and theme therefore give
// the same calls, as long as the picture and the brush manager's lists answer alike.
class painter {
public:
    // m_settings points at m_brush, so each sync_brush_settings sees the brush as the latest
    // changes left it.
    painter(uint32_t seed, theme t, c_pic* pic, c_brush_mgr* mgr) : m_rng(seed), m_theme(t), m_pic(pic), m_mgr(mgr)
    {
        m_settings.brush = &m_brush;
    }

    // n must be above zero.
    int next(int n) { return int(m_rng() % uint32_t(n)); }
    // Steps of a millionth of the span, never reaching hi: real(0, 360) gives at most 359.99964.
    double real(double lo, double hi) { return lo + (hi - lo) * double(m_rng() % 1000000) / 1000000.0; }
    int steps() const { return m_steps; }

    // With the layers theme, r below 43 strokes, 43..87 works on layers and 88..99 undoes, redoes
    // or recolours. Other themes stroke below 68.
    void step()
    {
        ++m_steps;
        c_paint_mgr* m = m_pic->paint_mgr();
        const int layer_weight = m_theme == theme::layers ? 45 : 20;
        const int r = next(100);
        if (r < 100 - layer_weight - 12) {
            stroke();
            return;
        }
        if (r < 100 - 12) {
            layer_operation();
            return;
        }
        // u 0..5 undoes one to four steps, 6..8 redoes once, 9 sets a colour.
        const int u = next(10);
        if (u < 6) {
            const int n = 1 + next(4);
            for (int i = 0; i < n; ++i)
                m->undo();
        } else if (u < 9) {
            m->redo();
        } else {
            m->set_color_rgb(random_color());
        }
        m->refresh_display();
    }

private:
    rgb24 random_color()
    {
        const auto r = uint8_t(next(256));
        const auto g = uint8_t(next(256));
        const auto b = uint8_t(next(256));
        return rgb24(r, g, b);
    }

    // The picture must have at least one layer.
    c_layer* some_layer() { return m_pic->layer(next(m_pic->layer_count())); }

    void layer_operation()
    {
        c_paint_mgr* m = m_pic->paint_mgr();
        switch (next(12)) {
        case 0: m->set_active_layer(some_layer()); break;
        case 1: m->layer_set_visible(some_layer(), next(5) != 0); break;
        case 2: {
            const int opacity = next(256);
            m->layer_set_opacity(some_layer(), opacity);
            break;
        }
        case 3: // every key in turn
            // Walks the keys in order, whatever the random draws, so each is used in turn.
            m->layer_set_blend_mode(some_layer(), key_of(layer_keys[m_next_key++ % 13]));
            break;
        case 4: {
            const bool on = next(2);
            m->layer_set_group_prev(some_layer(), on);
            break;
        }
        case 5: {
            const bool on = next(2);
            m->layer_set_preserve_transparency(some_layer(), on);
            break;
        }
        case 6: m->new_layer(); break;
        case 7: m->duplicate_layer(); break;
        case 8: m->exec_special(pc_merge_down); break;
        case 9: {
            c_layer* l = some_layer();
            // Ranges from -1 to layer_count, one past each end, so moves beyond both ends reach
            // layer_move too.
            const int to = next(m_pic->layer_count() + 2) - 1;
            m->layer_move(l, to);
            break;
        }
        case 10:
            // Deletes only when more than three layers exist; otherwise a folder is made instead.
            if (m_pic->layer_count() > 3)
                m->del_layer();
            else
                m->exec_special(pc_new_folder);
            break;
        case 11: {
            const int what = next(5);
            // what 0 clears the image (one in five), 1..2 select all, 3..4 deselect.
            m->exec_special(what == 0 ? pc_clear_image : what < 3 ? pc_select_all : pc_deselect);
            break;
        }
        }
        m->refresh_display();
    }

    // A pressure curve text: control points "x y" from (0, a) to (4096, b).
    QString random_curve()
    {
        // One curve in three is left empty.
        if (next(3) == 0)
            return QString();
        QStringList parts;
        const int inner = next(4);
        const int y0 = next(2) ? 0 : next(4097);
        parts << QStringLiteral("0 %1").arg(y0);
        int x = 0;
        for (int i = 0; i < inner; ++i) {
            // Each step is 1 to 4096 / (inner + 1). With inner 3 that is at most 1024, so x
            // reaches at most 3072 and the points stay rising and below the end at 4096.
            x += 1 + next(4096 / (inner + 1));
            const int y = next(4097);
            parts << QStringLiteral("%1 %2").arg(x).arg(y);
        }
        const int y1 = next(2) ? 4096 : next(4097);
        parts << QStringLiteral("4096 %1").arg(y1);
        return parts.join(' ');
    }

    template <class List>
    int pick_index(const List& list)
    {
        // -1 for an empty list, which callers treat as "none to pick".
        return list.empty() ? -1 : next(int(list.size()));
    }

    void random_tip()
    {
        const auto& tips = m_mgr->sources();
        const int i = pick_index(tips);
        // The round tip is used when there are no tips, or one time in six.
        if (i < 0 || next(6) == 0) {
            m_brush.brush_bitmap.clear(); // the round tip
            return;
        }
        m_brush.brush_bitmap = QString::fromStdString(tips[size_t(i)]->name);
        m_brush.brush_bitmap_dir = QString::fromStdString(tips[size_t(i)]->folder);
    }

    void random_texture()
    {
        const auto& textures = m_mgr->textures();
        const int i = pick_index(textures);
        if (i < 0 || next(3) == 0) {
            // Only texture is reset; the other texture fields keep their earlier values.
            m_brush.texture = 0;
            return;
        }
        m_brush.texture_bitmap = QString::fromStdString(textures[size_t(i)]->name);
        m_brush.texture_dir = QString::fromStdString(textures[size_t(i)]->folder);
        m_brush.texture = next(257);
        m_brush.texture_effect = next(3);
        m_brush.invert_texture = next(2);
    }

    // Any registered number between its limits; sizes and spacings kept to
    // what keeps a sequence quick to replay.
    void random_number()
    {
        const c_brush_param_info& info = c_brush_param_info::instance();
        const c_brush_param_member* mem = info.member(next(info.count()));
        // String members and an absent member leave the brush as it was.
        if (!mem || mem->type == bp_type_string)
            return;
        if (mem->type == bp_type_bool) {
            const bool on = next(2);
            brush_param_set_bool(m_brush, mem->id, on);
            return;
        }
        double lo = brush_param_range_min(mem->id);
        double hi = brush_param_range_max(mem->id);
        // Two members get narrower limits: id 1 a top of 30 (80 one time in ten), id 3 a bottom of
        // 8.
        if (mem->id == 1)
            hi = next(10) == 0 ? 80 : 30;
        if (mem->id == 3)
            lo = 8;
        // For int members, drawing up to hi + 1 and truncating lets hi itself come out: lo 0, hi
        // 30 gives 0..30.
        const double v = mem->type == bp_type_int ? double(int(real(lo, hi + 1))) : real(lo, hi);
        brush_param_set_double(m_brush, mem->id, v);
    }

    void rotation_settings()
    {
        m_brush.rot_mode = next(5);
        m_brush.rot = float(next(4) == 0 ? 90 * next(4) : real(0, 360));
        m_brush.rot_point = float(next(3) == 0 ? 0 : real(0, 360));
        m_brush.rot_random = float(next(2) ? 0 : real(0, 360));
        m_brush.jitter = float(next(2) ? 0 : real(0, 50));
        m_brush.flags[bf_prs_jitter] = next(2);
    }

    void change_brush()
    {
        // The rotation theme widens the draw to 12, so 10 and 11 (two in twelve) pick
        // rotation_settings; other themes never do.
        const int what = next(m_theme == theme::rotation ? 12 : 10);
        switch (what) {
        case 0: {
            const auto& presets = default_brush_presets();
            m_brush = brush_preset_record(presets.at(size_t(next(int(presets.size())))).text);
            break;
        }
        case 1: random_tip(); break;
        case 2: random_texture(); break;
        case 3: {
            const int curve = next(bc_count);
            m_brush.prs_curve[curve] = random_curve();
            break;
        }
        case 4: {
            int n = 0;
            const brush_blend_name* names = brush_blend_names(&n);
            // i equal to n picks no blend name, the empty text.
            const int i = next(n + 1);
            m_brush.blend_mode = i == n ? QString() : QString::fromUtf8(names[i].english);
            break;
        }
        case 5:
            m_brush.lattice = float(next(2) ? 0 : real(0, 100));
            m_brush.lattice_snap = float(real(0, 1));
            m_brush.flags[bf_prs_lattice] = next(2);
            break;
        case 6: m_brush.flags[bf_interpolate] = next(2); break;
        default:
            if (what >= 10)
                rotation_settings();
            else
                random_number();
            break;
        }
    }

    void stroke()
    {
        // Kind 2 is drawn four times in seven.
        static const int kinds[] = {2, 2, 2, 2, 3, 5, 6};
        c_paint_mgr* m = m_pic->paint_mgr();
        const int changes = next(5);
        for (int i = 0; i < changes; ++i)
            change_brush();
        if (m_theme == theme::rotation && next(2) == 0)
            rotation_settings();
        // Applied after all brush changes, so no preset's size above 60 reaches a stroke.
        if (m_brush.size > 60) // the presets' big brushes: keep the sequences quick to replay
            m_brush.size = float(real(10, 60));
        if (next(4) == 0)
            m_settings.color = random_color();
        if (next(6) == 0)
            m_settings.back_color = random_color();
        if (next(12) == 0)
            m_settings.transparent = !m_settings.transparent;
        // Now and then a long stroke of a small tip, where a spinning tip's angle
        // grows far (hundreds of thousands of radians).
        const bool long_stroke = next(m_theme == theme::rotation ? 12 : 40) == 0;
        if (long_stroke) {
            m_brush.size = float(real(1, 6));
            m_brush.spacing = float(real(3, 20));
            m_brush.rot_point = float(real(90, 360));
        }
        const int kind = kinds[next(7)];
        m->sync_brush_settings(kind, m_settings);
        // When there is nothing to paint on, the stroke is dropped after its brush changes, and no
        // further numbers are drawn for it.
        if (!zk_test::paint_unless_nothing_to_paint_on(m_pic, [&] { m->begin_paint(some_view); }))
            return;
        // Strokes may start up to 20 pixels outside the picture.
        double x = real(-20, golden::picture_width + 20);
        double y = real(-20, golden::picture_height + 20);
        m->pen_first(x, y, 0, m_time++);
        // A long stroke makes 400 to 1599 moves, a short one 2 to 31.
        const int moves = long_stroke ? 400 + next(1200) : 2 + next(30);
        const double reach = long_stroke ? 12 : 35;
        for (int i = 0; i < moves; ++i) {
            x += real(-reach, reach);
            y += real(-reach, reach);
            if (long_stroke) { // stay on the picture
                x = std::clamp(x, 0.0, double(golden::picture_width));
                y = std::clamp(y, 0.0, double(golden::picture_height));
            }
            const double pressure = real(0, 4096);
            m->pen_move(x, y, pressure, m_time++);
            if (next(4) == 0)
                m->refresh_display();
            // Marks the pen up three moves before the end; with only two moves, i never equals -1,
            // so this is skipped.
            if (i == moves - 3)
                m->set_pen_up();
        }
        m->pen_up(x, y, 0, m_time++);
        m->end_paint();
        m->refresh_display();
    }

    std::mt19937 m_rng;
    theme m_theme;
    c_pic* m_pic;
    c_brush_mgr* m_mgr;
    c_brush_param m_brush;
    brush_snapshot m_settings;
    // Each pen event takes the next time, from 1000 on.
    int m_time = 1000;
    int m_steps = 0;
    int m_next_key = 0;
};

struct plan {
    const char* name;
    theme t;
    uint32_t seed;
    // Steps never stop midway, so the final count may pass this.
    int lines; // stop after the step that passes this many lines
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: golden_make <output folder>\n");
        return 2;
    }
    const QString out_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out_dir);
    // Drops every Qt message, so the output shows only this program's own lines.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    golden::resources res;
    const plan plans[] = {
        {"strokes", theme::strokes, 2701, 25000},
        {"rotation", theme::rotation, 2702, 25000},
        {"layers", theme::layers, 2703, 15000},
    };
    for (const plan& p : plans) {
        c_paint paint;
        std::unique_ptr<c_pic> pic = golden::make_picture(paint);
        auto* writer = new c_paint_log_writer; // owned by the manager
        pic->paint_mgr()->set_listener(writer);
        painter painter(p.seed, p.t, pic.get(), res.brush_mgr());
        // A step may add many lines, so the count can end well past p.lines.
        while (writer->held_lines().size() < p.lines)
            painter.step();
        const QStringList lines = writer->held_lines();
        const golden::replay_result replayed = golden::replay(lines);
        // The painter's own picture must equal its replay, or the lines are no test.
        const QStringList own = golden::layer_hashes(pic.get());
        // Any mismatch or rejected line ends the run with 1 before anything of this plan is
        // written.
        if (own != replayed.hashes || replayed.rejected != 0) {
            std::fprintf(stderr, "%s: the replay differs from the painted picture (%d lines rejected)\n", p.name,
                         replayed.rejected);
            return 1;
        }
        QFile lf(out_dir + "/" + p.name + ".lines.qz");
        QFile hf(out_dir + "/" + p.name + ".hashes");
        if (!lf.open(QIODevice::WriteOnly) || !hf.open(QIODevice::WriteOnly | QIODevice::Text))
            return 1;
        lf.write(golden::pack_lines(lines));
        QTextStream(&hf) << replayed.hashes.join('\n') << '\n';
        std::printf("%s: %d steps, %lld lines\n", p.name, painter.steps(), (long long)lines.size());
    }
    // Written once, after all plans, from the numeric digests alone.
    QFile nf(out_dir + "/numerics.hashes");
    if (!nf.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    QTextStream(&nf) << golden::numeric_digests().join('\n') << '\n';
    return 0;
}
