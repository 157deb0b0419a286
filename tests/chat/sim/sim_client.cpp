// One scripted chat client for the convergence test: it logs in to the relay
// server, opens the shared image "conv" (the creator asks for it first), paints
// random strokes, line-tool lines and layer operations, undoes, clears and chats
// at random moments through its own picture's paint manager, driven by the
// client core's timers like the chat window drives it. A stroke may stay open
// across timer events, so the stroke guard is exercised. When done it sends
// the chat line "done"; once every painter's "done" is replayed and every
// received command has run, it prints one digest line per user picture and quits.
//
// Arguments: port name seed ops role painters preset [width height [share [memory]]]
//   role: creator | painter | late (a late joiner paints nothing) | bomber (the
//   layer budget's attacker: paints a 1024 x 1024 block with three broad
//   strokes, then sends the duplicate-layer line ops - 3 times) | sparse (a
//   painter of many layers that hold little: each operation adds a layer,
//   every tenth a folder, and every third paints a short thin line on it) |
//   nested (folders nested 64 deep: 64 times a new folder moved one place up,
//   as the lines "101" and "43,k+1,k+2" for k = 0..63; then the layer inside
//   them all made current ("30,65") and one stroke of the largest brush over
//   the whole picture; ops 2) | nested_creator (the same, and it asks for the image)
//   width, height: of the image the creator asks for (300 x 200 by default)
//   share: the layer budget's share of each user in bytes (0: the program's;
//   every client of a run must be given the same)
//   memory: the process's picture memory limit in MiB (0: the machine's default)
// At the end it also prints "rss" (its peak resident set in kB, from
// /proc/self/status), "refused" (layer-budget refusals of every picture's
// engine, user by user), "layers" (every picture's layer count, user by user) and "first_refused" (the position of the first
// received command a budget refused in replay, -1 for none) and
// "memory_refused" (commands its replay refused for want of memory) and
// "memory_notices" (times the client told its user of the want of memory).
// While it runs it prints "progress <n>" each second it moved on (did an own
// operation, received or replayed commands), for the test's wait to see; it
// gives up (exit code 2) when it did not move on for two minutes, or after ten
// minutes in all (both stretched by ZK_TEST_TIME_SCALE, tests/deadline.h).
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/chat_log_player.h"
#include "chat/chat_logger.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/backend.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/pic_link.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/tiles.h"
#include "platform/flood_trace.h"
#include "picture_digest.h"
#include "random_painter.h"
#include "tests/deadline.h"

namespace {

// Peak resident set of this process in kB (VmHWM), 0 when unknown.
long peak_rss_kb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:" && status >> value)
            return value;
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

class sim;
sim* g_sim = nullptr;

class sim {
public:
    sim(int port, QString name, uint32_t seed, int ops, QString role, int painters, int preset, int width, int height)
        : m_port(port), m_name(std::move(name)), m_painter(seed), m_ops(ops), m_role(std::move(role)),
          m_painters(painters), m_preset(preset), m_width(width), m_height(height), m_client(&m_model)
    {
        m_client.login_name = [this] { return m_name; };
        m_client.message_box = [](const QString& t, const QString& s) {
            std::fprintf(stderr, "box: %s %s\n", qPrintable(t), qPrintable(s));
        };
        m_client.notice_box = [this](const QString&, const QString&) { ++m_notices; };
    }

    void start()
    {
        m_client.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(m_port));
        // As the chat window's guarded ticks: nothing thrown crosses the event loop.
        auto every = [this](int ms, auto fn) {
            auto* t = new QTimer(&m_client);
            QObject::connect(t, &QTimer::timeout, t, [fn] {
                try {
                    fn();
                } catch (const std::bad_alloc&) {
                    std::fputs("sim client: out of memory in a tick\n", stderr);
                }
            });
            t->start(ms);
        };
        every(20, [this] {
            copy_own_lines();
            m_client.tick();
        });
        every(40, [this] { m_client.poll(); });
        every(200, [this] { m_client.slow_tick(); });
        every(25, [this] { check(); });
        every(1000, [this] { watch_progress(); });
        schedule_op();
    }

private:
    c_chat_image* image() const
    {
        for (const auto& i : m_model.images)
            if (i->name == QLatin1String("conv"))
                return i.get();
        return nullptr;
    }

    // The own picture while the user may paint on it (not while its history replays).
    c_pic* own() const
    {
        c_chat_image* im = image();
        const c_chat_tab* tab = im ? m_client.find_tab(im) : nullptr;
        return tab && !tab->busy() ? im->own_pic() : nullptr;
    }

    // What grows while this client moves on: its own operations and lines,
    // and the commands it received and replayed.
    qint64 progress() const
    {
        qint64 n = qint64(m_client.logged_in) + m_done_ops + m_copied;
        if (const c_chat_image* im = image())
            n += qint64(im->cmds.size()) + im->cmds.executed + qint64(im->scmds.size()) + im->scmds.executed;
        return n;
    }

    void watch_progress()
    {
        if (m_finished)
            return;
        const qint64 n = progress();
        if (n != m_progress) {
            m_progress = n;
            std::printf("progress %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
        }
        if (m_deadline.passed(n)) {
            c_chat_image* im = image();
            const c_chat_tab* tab = im ? m_client.find_tab(im) : nullptr;
            std::fprintf(stderr,
                         "sim client: timed out (%s; %d of %d operations, %lld done lines, %d of %d commands run)\n",
                         m_deadline.why(), m_done_ops, m_ops,
                         tab ? static_cast<long long>(tab->chat_log.count(QStringLiteral(": done\n"))) : -1LL,
                         im ? im->cmds.executed : -1, im ? int(im->cmds.size()) : -1);
            QCoreApplication::exit(2);
        }
    }

    void check()
    {
        if (!m_client.logged_in || m_model.local_user_id < 0)
            return;
        // The creator asks for the image once the client takes its size: a
        // larger one than the client's default waits for the server's largest
        // image size (its lines may be read over several ticks). A request the
        // client refuses then ends the run.
        if ((m_role == QLatin1String("creator") || m_role == QLatin1String("nested_creator")) && !m_asked &&
            m_width <= m_client.max_image_width && m_height <= m_client.max_image_height) {
            QString why;
            if (!m_client.request_new_image(m_width, m_height, QStringLiteral("conv"), m_preset, &why)) {
                std::fprintf(stderr, "sim client: the new image was refused: %s\n", qPrintable(why));
                QCoreApplication::exit(1);
                return;
            }
            m_asked = true;
        }
        c_chat_image* im = image();
        if (!im)
            return;
        if (!im->tab_open)
            m_client.open_image(im);
        c_chat_tab* tab = m_client.find_tab(im);
        if (!tab || m_finished)
            return;
        if (m_role != QLatin1String("late") && m_done_ops >= m_ops && !m_painter.stroke_open() && !m_done_sent) {
            copy_own_lines();
            m_client.send_paint_cmds(im);
            m_client.send_chat(im, QStringLiteral("done"));
            m_done_sent = true;
        }
        if (tab->chat_log.count(QStringLiteral(": done\n")) < m_painters)
            return;
        if (im->cmds.executed != int(im->cmds.size()) || im->cmds.count != int(im->cmds.size()) ||
            im->scmds.executed != int(im->scmds.size()) || m_client.stroke_open())
            return;
        m_finished = true;
        std::printf("rss %ld\n", peak_rss_kb());
        for (c_pic* p : im->user_pics)
            if (c_paint_engine* e = p->paint_engine())
                std::printf("refused %d %d\n", p->user_id(), e->budget_refusals());
        for (c_pic* p : im->user_pics)
            std::printf("layers %d %d\n", p->user_id(), p->layer_count());
        for (c_pic* p : im->user_pics)
            std::printf("depth %d %d\n", p->user_id(), p->data()->max_depth);
        std::printf("first_refused %d\n", m_first_refused);
        std::printf("memory_refused %d\n", tab->memory_refusals());
        std::printf("memory_notices %d\n", m_notices);
        for (c_pic* p : im->user_pics)
            std::printf("pic %d %s\n", p->user_id(), qPrintable(picture_digest(p)));
        std::printf("cmds %d\n", int(im->cmds.size()));
        // ZK_SIM_DETAIL: every picture described on the error output, for finding a difference.
        if (qEnvironmentVariableIsSet("ZK_SIM_DETAIL"))
            for (c_pic* p : im->user_pics) {
                std::fprintf(stderr, "%s pic %d\n", qPrintable(m_name), p->user_id());
                for (const QString& line : picture_description(p))
                    std::fprintf(stderr, "  %s\n", qPrintable(line));
            }
        // With ZK_SIM_DETAIL: the own picture against a replay of all its lines.
        if (qEnvironmentVariableIsSet("ZK_SIM_DETAIL") && im->own_pic()) {
            c_paint paint;
            c_pic pic(&paint, 0, im->width, im->height, false);
            pic.setup_layer_preset(im->type);
            pic.rebuild_layer_tree();
            pic.paint_engine()->use_shared_image_budget();
            auto* player = new c_chat_log_player(pic.paint_engine());
            pic.paint_mgr()->set_player(player);
            for (const QString& l : m_own_lines)
                player->play(l, false);
            std::fprintf(stderr, "%s self %s own %s lines %d\n", qPrintable(m_name), qPrintable(picture_digest(&pic)),
                         qPrintable(picture_digest(im->own_pic())), int(m_own_lines.size()));
        }
        m_client.socket()->disconnectFromHost();
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    }

    void schedule_op()
    {
        QTimer::singleShot(3 + m_painter.next(25), [this] {
            step();
            if (m_done_ops < m_ops || m_painter.stroke_open())
                schedule_op();
        });
    }

    // Keeps every own line before the client sends (and forgets) it. With
    // ZK_SIM_SHADOW set the lines are also played into a shadow picture, and the
    // first operation after which the own picture and the shadow differ is
    // reported with the lines since they last agreed.
    void copy_own_lines()
    {
        c_chat_image* im = image();
        c_chat_logger* log = im ? im->own_logger() : nullptr;
        if (!log)
            return;
        QStringList fresh;
        for (int i = std::max(m_copied, log->released_count()); i < log->line_count(); ++i)
            fresh << log->line_at(i);
        m_copied = log->line_count();
        m_own_lines << fresh;
        if (!qEnvironmentVariableIsSet("ZK_SIM_SHADOW") || fresh.isEmpty() || m_diverged)
            return;
        if (!m_shadow) {
            m_shadow_paint = std::make_unique<c_paint>();
            m_shadow = std::make_unique<c_pic>(m_shadow_paint.get(), 0, im->width, im->height, false);
            m_shadow->setup_layer_preset(im->type);
            m_shadow->rebuild_layer_tree();
            m_shadow->paint_engine()->use_shared_image_budget();
            m_shadow->paint_mgr()->set_player(new c_chat_log_player(m_shadow->paint_engine()));
        }
        auto* player = dynamic_cast<c_chat_log_player*>(m_shadow->paint_mgr()->player());
        for (const QString& l : fresh)
            player->play(l, false);
        m_since << fresh;
        if (m_client.stroke_open())
            return;
        if (picture_digest(m_shadow.get()) != picture_digest(im->own_pic())) {
            m_diverged = true;
            std::fprintf(stderr, "%s diverged after %d lines; others' commands executed %d; lines since last match:\n",
                         qPrintable(m_name), int(m_own_lines.size()), im->cmds.executed);
            for (const QString& l : m_since)
                std::fprintf(stderr, "    %s\n", qPrintable(l.left(120)));
            const QStringList a = picture_description(im->own_pic()), b = picture_description(m_shadow.get());
            for (int i = 0; i < std::max(a.size(), b.size()); ++i)
                if (a.value(i) != b.value(i))
                    std::fprintf(stderr, "  own    %s\n  replay %s\n", qPrintable(a.value(i)), qPrintable(b.value(i)));
        }
        m_since.clear();
    }

public:
    // A budget refusal was traced: in replay it belongs to the command being
    // played. Only a bomber's commands count (painters may reach the budget
    // too, and a client never replays its own).
    void budget_refused()
    {
        c_chat_image* im = image();
        if (m_first_refused >= 0 || m_local_op || !im || im->cmds.executed <= 0)
            return;
        const c_user* u = m_model.find_user(im->cmds[size_t(im->cmds.executed - 1)]->user_id);
        if (u && u->name.startsWith(QLatin1String("bomb")))
            m_first_refused = im->cmds.executed - 1;
    }

private:
    // The bomber's operation n: three strokes of the largest brush over a
    // 1024 x 1024 block of the current layer, then duplicates of that layer.
    void bomb_step(c_pic* p, int n)
    {
        c_paint_mgr* m = p->paint_mgr();
        if (n >= 3) {
            m->duplicate_layer();
            m->refresh_display();
            return;
        }
        c_brush_param brush;
        brush.size = float(max_brush_size);
        brush.opacity = 256;
        brush_snapshot settings;
        settings.brush = &brush;
        settings.color = rgb24(200, 40, 90);
        m->sync_brush_settings(2, settings);
        // Moves every 16 pixels, as a tablet gives them: the brush engine lays
        // its dabs along the smoothed path of several samples.
        const double y = 180 + 340 * n, x0 = 180, x1 = 1024 - 180;
        int time = 1000 * n;
        m->begin_paint(reinterpret_cast<c_pic_view*>(this));
        m->pen_first(x0, y, 4096, time++);
        for (double x = x0 + 16; x <= x1; x += 16)
            m->pen_move(x, y, 4096, time++);
        m->set_pen_up();
        m->pen_up(x1, y, 4096, time++);
        m->end_paint();
        m->refresh_display();
    }

    // The sparse painter's operation n: a new layer (every tenth a folder),
    // and on every third a short line of a thin brush, somewhere else each time.
    void sparse_step(c_pic* p, int n)
    {
        c_paint_mgr* m = p->paint_mgr();
        if (n % 10 == 9)
            m->exec_special(pc_new_folder);
        else
            m->new_layer();
        if (n % 3 == 0) {
            c_brush_param brush;
            brush.size = 6;
            brush.opacity = 256;
            brush_snapshot settings;
            settings.brush = &brush;
            settings.color = rgb24(uint8_t(n * 40), 90, 200);
            m->sync_brush_settings(2, settings);
            const double x = 20 + (n * 97) % std::max(1, m_width - 80), y = 20 + (n * 61) % std::max(1, m_height - 40);
            int time = 1000 * n;
            m->begin_paint(reinterpret_cast<c_pic_view*>(this));
            m->pen_first(x, y, 4096, time++);
            for (int i = 1; i <= 4; ++i)
                m->pen_move(x + 12 * i, y + 3 * i, 4096, time++);
            m->set_pen_up();
            m->pen_up(x + 48, y + 12, 4096, time++);
            m->end_paint();
        }
        m->refresh_display();
    }

    // The nested painter's operation n: 0 makes the folders, 1 paints the stroke.
    void nested_step(c_pic* p, int n)
    {
        c_paint_mgr* m = p->paint_mgr();
        if (n == 0) {
            for (int k = 0; k < 64; ++k) {
                m->exec_special(pc_new_folder);
                m->layer_move(p->layer(k + 1), k + 2);
            }
            m->refresh_display();
            return;
        }
        m->set_active_layer(p->layer(65));
        c_brush_param brush;
        brush.size = float(max_brush_size);
        brush.opacity = 256;
        brush_snapshot settings;
        settings.brush = &brush;
        settings.color = rgb24(uint8_t(40 * n), 160, 90);
        m->sync_brush_settings(2, settings);
        // Rows half a brush apart, moves every 16 pixels: every tile is painted.
        const double step = max_brush_size / 2;
        int time = 0;
        m->begin_paint(reinterpret_cast<c_pic_view*>(this));
        m->pen_first(0, 0, 4096, time++);
        for (double y = 0; y < m_height + step; y += step)
            for (double x = 0; x <= m_width; x += 16)
                m->pen_move(int(y / step) % 2 ? m_width - x : x, y, 4096, time++);
        m->set_pen_up();
        m->pen_up(0, m_height, 4096, time++);
        m->end_paint();
        m->refresh_display();
    }

    // One operation, or a part of an open stroke.
    void step()
    {
        m_local_op = true;
        step_own();
        m_local_op = false;
    }

    void step_own()
    {
        if (m_role == QLatin1String("late"))
            return;
        c_pic* p = own();
        if (!p)
            return;
        if (m_role == QLatin1String("bomber")) {
            if (m_done_ops < m_ops)
                bomb_step(p, m_done_ops++);
            return;
        }
        if (m_role == QLatin1String("sparse")) {
            if (m_done_ops < m_ops)
                sparse_step(p, m_done_ops++);
            return;
        }
        if (m_role.startsWith(QLatin1String("nested"))) {
            if (m_done_ops < m_ops)
                nested_step(p, m_done_ops++);
            return;
        }
        if (!m_painter.stroke_open()) {
            if (m_done_ops >= m_ops)
                return;
            ++m_done_ops;
        }
        if (m_painter.step(p) == random_painter::result::chat)
            m_client.send_chat(image(), QStringLiteral("hello %1 from %2").arg(m_done_ops).arg(m_name));
    }

    int m_port;
    QString m_name;
    random_painter m_painter;
    int m_ops;
    QString m_role;
    int m_painters;
    int m_preset;
    int m_width;
    int m_height;
    int m_first_refused = -1;
    int m_notices = 0;
    bool m_local_op = false; // an own operation runs (its refusals are no replay's)
    c_chat_model m_model;
    c_chat_client m_client;
    bool m_asked = false;
    bool m_done_sent = false;
    bool m_finished = false;
    QStringList m_own_lines;
    int m_copied = 0;
    std::unique_ptr<c_paint> m_shadow_paint;
    std::unique_ptr<c_pic> m_shadow;
    QStringList m_since;
    bool m_diverged = false;
    int m_done_ops = 0;
    qint64 m_progress = -1;
    zk_test::progress_deadline m_deadline{120000, 600000};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s port name seed ops role painters preset [width height [share [memory]]]\n",
                     argv[0]);
        return 1;
    }
    if (argc > 10)
        set_pic_user_share_bytes(strtoll(argv[10], nullptr, 10));
    if (argc > 11)
        set_picture_memory_limit(std::size_t(strtoull(argv[11], nullptr, 10)) << 20);
    // Every budget refusal is traced, none left out as a flood: the first
    // refused position is read from them.
    zk::flood_trace::shared().interval_ms = 0;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (g_sim && text.startsWith(QLatin1String("layer budget:")))
            g_sim->budget_refused();
    });
    install_paint_engine();
    sim s(atoi(argv[1]), QString::fromUtf8(argv[2]), uint32_t(strtoul(argv[3], nullptr, 10)), atoi(argv[4]),
          QString::fromUtf8(argv[5]), atoi(argv[6]), atoi(argv[7]), argc > 9 ? atoi(argv[8]) : 300,
          argc > 9 ? atoi(argv[9]) : 200);
    g_sim = &s;
    s.start();
    return app.exec();
}
