#pragma once
// The golden replay sequences: paint log lines made once by the generator
// (generator/golden_make.cpp), checked in compressed, with the hashes of every
// layer their replay gave. Any build of the replay path on any machine must
// replay them to the same hashes; a difference is a client that would drift
// away from its peers.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <random>
#include <string>

#include "base/geometry.h"
#include "base/replay_math.h"
#include "base/vector2d.h"

#include "paint/app_services.h"
#include "paint/brush_mgr.h"
#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "paint/pic_link.h"
#include "paint/pressure_table.h"
#include "base/ui_text.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/tiles.h"
#include "platform/app_dir.h"

namespace golden {

// The sequences, each data/<name>.lines.qz with data/<name>.hashes.
inline const char* const sequences[] = {"strokes", "rotation", "layers"};

constexpr int picture_width = 400;
constexpr int picture_height = 300;

// The tips and textures of the program folder, given to the brush engine as
// the application gives them.
class resources : public c_app_services {
public:
    resources()
    {
        set_japanese_text(false); // the duplicated layers' names, whatever the locale
        m_mgr.scan_folders(app_dir_path());
        set_app_services(this);
    }
    ~resources() override { set_app_services(nullptr); }
    resources(const resources&) = delete;
    resources& operator=(const resources&) = delete;

    c_brush_param* current_brush() override { return &m_brush; }
    c_color_mgr* color_mgr() override { return nullptr; }
    c_brush_mgr* brush_mgr() override { return &m_mgr; }
    void brush_param_changed(c_brush_param*, int) override {}
    void add_brush_set_ui(c_brush_set_ui*) override {}
    void remove_brush_set_ui(c_brush_set_ui*) override {}

private:
    c_brush_mgr m_mgr;
    c_brush_param m_brush;
};

inline std::unique_ptr<c_pic> make_picture(c_paint& paint)
{
    install_paint_engine();
    auto pic = std::make_unique<c_pic>(&paint, 0, picture_width, picture_height, false);
    pic->setup_layer_preset(preset_five_layers);
    pic->rebuild_layer_tree();
    return pic;
}

// One line per layer (index, name, properties, hash of its pixels), then the
// current layer and the selection: what every client must agree on. A tile
// without data counts as transparent, so the hashes hold the picture, not when
// the tiles were allocated.
inline QStringList layer_hashes(c_pic* pic)
{
    pic->refresh_display();
    static const QByteArray transparent(rgba8_tile_bytes, '\0');
    QStringList out;
    for (int i = 0; i < pic->layer_count(); ++i) {
        c_layer* l = pic->layer(i);
        QCryptographicHash h(QCryptographicHash::Sha1);
        if (l->section() == section_normal)
            for (int ty = 0; ty < pic->tiles_y(); ++ty)
                for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                    const c_tile* t = l->get_tile(tx, ty);
                    if (tile_has_data(t))
                        h.addData(QByteArrayView(reinterpret_cast<const char*>(t->data()), rgba8_tile_bytes));
                    else
                        h.addData(transparent);
                }
        out << QStringLiteral("layer %1 %2 sec %3 vis %4 op %5 key %6 clip %7 pt %8 pass %9 grp %10: %11")
                   .arg(i)
                   .arg(QString::fromStdString(l->name()))
                   .arg(l->section())
                   .arg(l->is_visible())
                   .arg(l->opacity())
                   .arg(l->blend_key())
                   .arg(l->is_clipping())
                   .arg(l->protects_transparency())
                   .arg(l->is_pass_through())
                   .arg(l->group)
                   .arg(QString::fromLatin1(h.result().toHex()));
    }
    out << QStringLiteral("current %1").arg(pic->index_of(pic->current_layer()));
    QCryptographicHash sel(QCryptographicHash::Sha1);
    QByteArray row(pic->width(), '\0');
    for (int y = 0; y < pic->height(); ++y) {
        pic->selection().read_row(0, y, pic->width(), reinterpret_cast<uint8_t*>(row.data()));
        sel.addData(row);
    }
    out << QStringLiteral("selection %1: %2")
               .arg(pic->data()->selection_flag)
               .arg(QString::fromLatin1(sel.result().toHex()));
    return out;
}

// Replays lines on a fresh picture; counts the lines the reader rejected.
struct replay_result {
    QStringList hashes;
    int rejected = 0;
};

inline replay_result replay(const QStringList& lines)
{
    c_paint paint;
    std::unique_ptr<c_pic> pic = make_picture(paint);
    c_paint_log_reader reader(pic->paint_engine());
    replay_result out;
    for (const QString& line : lines)
        if (!reader.play(line, false))
            ++out.rejected;
    out.hashes = layer_hashes(pic.get());
    return out;
}

// Digests of the replay path's arithmetic on many inputs, one line per group:
// pressure tables (the integer part of 4096 × a spline value, where one fused
// rounding flips an entry), the rotations and reflections of the brush
// engine's geometry, and the sine, cosine and arc cosine. Far more sensitive
// to a changed rounding than the sequences, which meet each case only now and
// then. Inputs come from integers of mt19937 (its output is standard; the
// library's real distributions are not).
inline QStringList numeric_digests()
{
    std::mt19937 rng(2727);
    auto real = [&](double lo, double hi) { return lo + (hi - lo) * double(rng() % 1048576) / 1048576.0; };
    auto add = [](QCryptographicHash& h, const auto& v) {
        h.addData(QByteArrayView(reinterpret_cast<const char*>(&v), sizeof v));
    };
    QStringList out;

    QCryptographicHash tables(QCryptographicHash::Sha1);
    for (int i = 0; i < 400; ++i) {
        // control points "x y" from x = 0 to x = 4096
        std::string text;
        auto point = [&](uint32_t x) {
            const uint32_t y = rng() % 4097;
            text.append(text.empty() ? "" : " ").append(std::to_string(x)).append(" ").append(std::to_string(y));
        };
        point(0);
        uint32_t x = 0;
        const uint32_t inner = rng() % 5;
        for (uint32_t k = 0; k < inner; ++k) {
            x += 1 + rng() % (4096 / (inner + 1));
            point(x);
        }
        point(4096);
        pressure_table t;
        sample_pressure_curve(t, text);
        add(tables, t);
    }
    out << QStringLiteral("pressure tables: ") + QString::fromLatin1(tables.result().toHex());

    QCryptographicHash geometry(QCryptographicHash::Sha1);
    for (int i = 0; i < 50000; ++i) {
        double v[7]; // drawn in order: the order of a call's arguments is unspecified
        for (double& d : v)
            d = real(-500, 500);
        const point2d a(v[0], v[1]), b(v[2], v[3]), p(v[4], v[5]);
        add(geometry, zk::reflect_across_bisector(a, b, p));
        add(geometry, point_rotate(p.x, p.y, v[6] / 25));
        add(geometry, zk::vector_angle(p.x - a.x, p.y - a.y));
        add(geometry, zk::angle_between(p, b, a));
        add(geometry, zk::normalize_or_zero(p.x, p.y));
    }
    out << QStringLiteral("geometry: ") + QString::fromLatin1(geometry.result().toHex());

    QCryptographicHash trig(QCryptographicHash::Sha1);
    for (int i = 0; i < 50000; ++i) {
        double s, c;
        zk::replay_sincos(real(-4e6, 4e6), s, c);
        add(trig, s);
        add(trig, c);
        zk::replay_sincos(real(-8, 8), s, c);
        add(trig, s);
        add(trig, c);
        add(trig, zk::replay_acos(real(-1, 1)));
    }
    out << QStringLiteral("sin cos acos: ") + QString::fromLatin1(trig.result().toHex());
    return out;
}

// The line files: the lines joined by '\n', compressed with qCompress.
inline QStringList read_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(qUncompress(f.readAll())).split('\n', Qt::SkipEmptyParts);
}

inline QByteArray pack_lines(const QStringList& lines) { return qCompress(lines.join('\n').toUtf8(), 9); }

} // namespace golden
