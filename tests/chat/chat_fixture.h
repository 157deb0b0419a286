#pragma once
// Helpers for the chat core tests: a chat model with a few users and one image,
// a client whose sent lines are collected instead of written to a socket (its
// link can be taken down), a clock that runs the reader's budget out after
// every line, and a debug-output capture.
#include <QCoreApplication>

#include "core_app.h"
#include <QStringList>
#include <gtest/gtest.h>

#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/chat_log_player.h"
#include "chat/chat_logger.h"
#include "chat/chat_model.h"
#include "paint/brush_param.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/tiles.h"
#include "paint/pic_link.h"
#include "picture/pic.h"
#include "platform/clock.h"

namespace chat_test {

inline QCoreApplication& app() { return zk_test::core_app(); }

using debug_capture = zk_test::debug_capture;

// The box of a connection the server closed after it took the login.
inline const QString lost_connection_box = QStringLiteral(
    "The connection to the server was lost (The remote host closed the connection).\n\nZelkChat does not reconnect "
    "by itself. What you painted stays here and can still be saved, but what had not reached the server (a stroke "
    "not finished then included) was not kept: the others do not see it. To paint with the others again, start "
    "ZelkChat again and log in; your picture then shows what they see.");

// The paint log lines of one brush stroke from (x, y) (picture pixels), with the
// brush settings first, as a painter's chat logger writes them.
inline QStringList stroke_lines(double x, double y, int moves = 6, int kind = 2)
{
    static char view_token;
    c_paint paint;
    c_pic pic(&paint, 0, 200, 150, false);
    pic.setup_layer_preset(0);
    pic.rebuild_layer_tree();
    auto* log = new c_chat_logger;
    c_paint_mgr* m = pic.paint_mgr();
    m->set_listener(log);
    c_brush_param brush;
    brush.size = 12;
    brush_snapshot settings;
    settings.brush = &brush;
    settings.color = rgb24(200, 30, 40);
    m->sync_brush_settings(kind, settings);
    m->begin_paint(reinterpret_cast<c_pic_view*>(&view_token));
    m->pen_first(x, y, 0, 1000);
    for (int i = 1; i <= moves; ++i)
        m->pen_move(x + 3 * i, y + 2 * i, 3000, 1000 + i);
    m->pen_up(x + 3 * moves, y + 2 * moves, 0, 2000);
    m->end_paint();
    QStringList lines;
    for (int i = 0; i < log->line_count(); ++i)
        lines << log->line_at(i);
    return lines;
}

// Number of layer tiles of the picture that hold pixels.
inline int painted_tiles(c_pic* pic)
{
    pic->refresh_display();
    int n = 0;
    for (c_layer* l : pic->layers())
        for (int ty = 0; ty < pic->tiles_y(); ++ty)
            for (int tx = 0; tx < pic->tiles_x(); ++tx)
                n += tile_has_data(l->get_tile(tx, ty));
    return n;
}

// The clock moves 100 ms at every look while it lives: the reader's budget
// runs out after every line, as on a busy machine.
struct busy_reader_clock {
    uint32_t now = 0;
    busy_reader_clock()
    {
        zk::set_clock_for_test([this] { return now += 100; });
    }
    ~busy_reader_clock() { zk::set_clock_for_test({}); }
};

// A client whose lines are collected in `sent`.
class test_client : public c_chat_client {
public:
    using c_chat_client::c_chat_client;
    bool link_up() const override { return up; }
    QStringList take()
    {
        QStringList s = sent;
        sent.clear();
        return s;
    }

    bool up = true;
    QStringList sent;

protected:
    void write_line(const QByteArray& bytes) override
    {
        if (up)
            sent << QString::fromUtf8(bytes.chopped(1));
    }
};

// A model with the local user 1 and users 0, 2, 3; image 7 of 200 x 150.
class chat_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        install_paint_engine();
    }

    chat_fixture()
    {
        model.local_user_id = 1;
        for (int id : {0, 1, 2, 3})
            model.update_user(id, QStringLiteral("user%1").arg(id), true, 7, 0);
        image = model.update_image(0, 7, 200, 150, QStringLiteral("pic"), 0);
    }

    // Lines handed to the client as if the server sent them.
    void receive(const QStringList& lines)
    {
        for (const QString& l : lines)
            client.handle_line(l.toUtf8());
    }

    // Opens the image's tab and lets the server's count of `count` commands
    // make the client ask for them (the client takes only commands it asked for).
    void open_and_ask(int count)
    {
        client.open_image(image);
        receive({QStringLiteral("img_cmd_count:7:%1").arg(count)});
        client.take();
    }

    c_chat_model model;
    c_chat_image* image = nullptr;
    test_client client{&model};
};

// One brush stroke of the local user through the own picture's paint manager,
// as the freehand tool makes it.
inline void paint_own(c_pic* pic, double x, double y, int moves = 8)
{
    static char view_token;
    c_paint_mgr* m = pic->paint_mgr();
    c_brush_param brush;
    brush.size = 9;
    brush_snapshot settings;
    settings.brush = &brush;
    settings.color = rgb24(20, 90, 200);
    m->sync_brush_settings(2, settings);
    m->begin_paint(reinterpret_cast<c_pic_view*>(&view_token));
    m->pen_first(x, y, 0, 100);
    for (int i = 1; i <= moves; ++i)
        m->pen_move(x + 4 * i, y + 3 * i, 2500, 100 + i);
    m->set_pen_up();
    m->pen_up(x + 4 * moves, y + 3 * moves, 0, 200);
    m->end_paint();
}

} // namespace chat_test
