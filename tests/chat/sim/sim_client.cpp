// One scripted chat client for the convergence test: it logs in to the relay
// server, opens the shared image "conv" (the creator asks for it first), paints
// random strokes, line-tool lines and layer operations, undoes, clears and chats
// at random moments through its own picture's paint manager, driven by the
// client core's timers like the chat window drives it. A stroke may stay open
// across timer events, so the stroke guard is exercised. When done it sends
// the chat line "done"; once every painter's "done" is replayed and every
// received command has run, it prints one digest line per user picture and quits.
//
// Arguments: port name seed ops role painters preset
//   role: creator | painter | late (a late joiner paints nothing)
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <random>

#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/chat_logger.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/brush_param.h"
#include "paint/brush_preset.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "paint/pic_link.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture_digest.h"

namespace {

char view_token;
c_pic_view* const sim_view = reinterpret_cast<c_pic_view*>(&view_token);

const char* const blend_keys[] = {"norm", "mul ", "scrn", "over", "dark", "lite", "diff", "pass"};

uint32_t key_of(const char* k)
{
    return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 |
           uint32_t(uint8_t(k[3])) << 24;
}

class sim {
public:
    sim(int port, QString name, uint32_t seed, int ops, QString role, int painters, int preset)
        : m_port(port), m_name(std::move(name)), m_rng(seed), m_ops(ops), m_role(std::move(role)),
          m_painters(painters), m_preset(preset), m_client(&m_model)
    {
        m_client.login_name = [this] { return m_name; };
        m_client.message_box = [](const QString& t, const QString& s) {
            std::fprintf(stderr, "box: %s %s\n", qPrintable(t), qPrintable(s));
        };
        m_settings.brush = &m_brush;
    }

    void start()
    {
        m_client.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(m_port));
        auto every = [this](int ms, auto fn) {
            auto* t = new QTimer(&m_client);
            QObject::connect(t, &QTimer::timeout, t, fn);
            t->start(ms);
        };
        every(20, [this] { m_client.tick(); });
        every(40, [this] { m_client.poll(); });
        every(200, [this] { m_client.slow_tick(); });
        every(25, [this] { check(); });
        schedule_op();
        QTimer::singleShot(60000, [] {
            std::fprintf(stderr, "sim client: timed out\n");
            QCoreApplication::exit(2);
        });
    }

private:
    int next(int n) { return int(m_rng() % uint32_t(n)); }
    double real(double lo, double hi) { return lo + (hi - lo) * double(m_rng() % 100000) / 100000.0; }

    c_chat_image* image() const
    {
        for (const auto& i : m_model.images)
            if (i->name == QLatin1String("conv"))
                return i.get();
        return nullptr;
    }

    c_pic* own() const
    {
        c_chat_image* im = image();
        return im && im->tab_open ? im->own_pic() : nullptr;
    }

    void check()
    {
        if (!m_client.logged_in || m_model.local_user_id < 0)
            return;
        if (m_role == QLatin1String("creator") && !m_asked) {
            m_asked = true;
            m_client.request_new_image(300, 200, QStringLiteral("conv"), m_preset);
        }
        c_chat_image* im = image();
        if (!im)
            return;
        if (!im->tab_open)
            m_client.open_image(im);
        c_chat_tab* tab = m_client.find_tab(im);
        if (!tab || m_finished)
            return;
        if (m_role != QLatin1String("late") && m_done_ops >= m_ops && !m_stroke && !m_done_sent) {
            m_client.send_paint_cmds(im);
            m_client.send_chat(im, QStringLiteral("done"));
            m_done_sent = true;
        }
        if (tab->chat_log.count(QStringLiteral(": done\n")) < m_painters)
            return;
        if (im->cmd_executed != int(im->cmds.size()) || im->cmd_count != int(im->cmds.size()) ||
            im->scmd_executed != int(im->scmds.size()) || m_client.stroke_open())
            return;
        m_finished = true;
        for (c_pic* p : im->user_pics)
            std::printf("pic %d %s\n", p->user_id(), qPrintable(picture_digest(p)));
        std::printf("cmds %d\n", int(im->cmds.size()));
        // ZK_SIM_DETAIL: every layer's allocated tiles with a checksum, for finding a difference.
        if (qEnvironmentVariableIsSet("ZK_SIM_DETAIL"))
            for (c_pic* p : im->user_pics) {
                int unflushed = 0;
                for (int ty = 0; ty < p->tiles_y(); ++ty)
                    for (int tx = 0; tx < p->tiles_x(); ++tx)
                        unflushed += p->tile_info(tx, ty)->paper_state == 2;
                std::fprintf(stderr, "%s pic %d layers %d current %d sel %d unflushed %d\n", qPrintable(m_name),
                             p->user_id(), p->layer_count(), p->index_of(p->current_layer()),
                             p->data()->selection_flag, unflushed);
                for (c_layer* l : p->layers()) {
                    std::fprintf(stderr, "  %s vis %d op %d:", l->name().c_str(), l->is_visible(), l->opacity());
                    for (int ty = 0; ty < p->tiles_y(); ++ty)
                        for (int tx = 0; tx < p->tiles_x(); ++tx)
                            if (tile_has_data(l->get_tile(tx, ty))) {
                                quint32 sum = 0;
                                const uint8_t* d = reinterpret_cast<const uint8_t*>(l->get_tile(tx, ty)->data());
                                for (int i = 0; i < rgba8_tile_bytes; ++i)
                                    sum = sum * 31 + d[i];
                                std::fprintf(stderr, " %d,%d:%08x", tx, ty, sum);
                            }
                    std::fprintf(stderr, "\n");
                }
            }
        m_client.socket()->disconnectFromHost();
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    }

    void schedule_op()
    {
        QTimer::singleShot(3 + next(25), [this] {
            step();
            if (m_done_ops < m_ops || m_stroke)
                schedule_op();
        });
    }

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

    // One operation, or a part of an open stroke.
    void step()
    {
        if (m_role == QLatin1String("late"))
            return;
        c_pic* p = own();
        if (!p)
            return;
        c_paint_mgr* m = p->paint_mgr();
        if (m_stroke) {
            for (int i = 1 + next(6); i > 0; --i) {
                m_x += real(-20, 20);
                m_y += real(-20, 20);
                m->pen_move(m_x, m_y, real(0, 4096), m_time++);
            }
            if (next(3) == 0) {
                m->set_pen_up();
                m->pen_up(m_x, m_y, 0, m_time++);
                m->end_paint();
                m->refresh_display();
                m_stroke = false;
            }
            return;
        }
        if (m_done_ops >= m_ops)
            return;
        ++m_done_ops;
        const int r = next(100);
        if (r < 40) {
            static const int kinds[] = {2, 2, 2, 3, 5, 6};
            for (int i = next(3); i > 0; --i)
                change_brush();
            if (next(3) == 0)
                m_settings.color = rgb24(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)));
            m->sync_brush_settings(kinds[next(6)], m_settings);
            try {
                m->begin_paint(sim_view);
            } catch (...) {
                return; // a folder is current: nothing to paint on
            }
            m_x = real(-10, 310);
            m_y = real(-10, 210);
            m->pen_first(m_x, m_y, 0, m_time++);
            m_stroke = true;
        } else if (r < 46) {
            // A straight line of the line tool: one stroke from start to end at full pressure.
            m->sync_brush_settings(2, m_settings);
            try {
                m->begin_paint(sim_view);
            } catch (...) {
                return;
            }
            const double x0 = real(0, 300), y0 = real(0, 200), x1 = real(0, 300), y1 = real(0, 200);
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
            m_client.send_chat(image(), QStringLiteral("hello %1 from %2").arg(m_done_ops).arg(m_name));
        }
        m->refresh_display();
    }

    int m_port;
    QString m_name;
    std::mt19937 m_rng;
    int m_ops;
    QString m_role;
    int m_painters;
    int m_preset;
    c_chat_model m_model;
    c_chat_client m_client;
    c_brush_param m_brush;
    brush_snapshot m_settings;
    bool m_asked = false;
    bool m_stroke = false;
    bool m_done_sent = false;
    bool m_finished = false;
    int m_done_ops = 0;
    double m_x = 0, m_y = 0;
    int m_time = 1000;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s port name seed ops role painters preset\n", argv[0]);
        return 1;
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    install_paint_engine();
    sim s(atoi(argv[1]), QString::fromUtf8(argv[2]), uint32_t(strtoul(argv[3], nullptr, 10)), atoi(argv[4]),
          QString::fromUtf8(argv[5]), atoi(argv[6]), atoi(argv[7]));
    s.start();
    return app.exec();
}
