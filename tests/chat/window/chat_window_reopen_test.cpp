// Reopening an image tab in the chat window against a real relay server: the
// movie box is answered before anything of the image replays, so a chosen movie
// holds the replayed history; until the history has replayed the canvas shows
// itself busy and refuses painting and layer commands from the menus and keys,
// "clear image" and the layer panel's controls included.
#include "chat_window_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include "app/app.h"
#include "app/cmd_mgr.h"
#include "chat/chat_fixture.h"
#include "chat/chat_tab.h"
#include "chat/window/chat_canvas.h"
#include "picture/pic.h"
#include "ui/layer_props.h"

using test::spin;
using test::wait_until;

namespace {

// The frame count an AVI file's main header gives; -1 when there is none.
int avi_frames(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = f.read(4096);
    const qsizetype at = data.indexOf("avih");
    // The chunk's size, then microseconds a frame, bytes a second, padding,
    // flags and the number of frames.
    if (at < 0 || at + 8 + 20 > data.size())
        return -1;
    return int(qFromLittleEndian<quint32>(data.constData() + at + 8 + 16));
}

// The cursor shape the canvas's window shows.
Qt::CursorShape canvas_cursor(c_chat_canvas* canvas)
{
    const zk::TControl* control = canvas;
    return control && control->window() ? control->window()->cursor().shape() : Qt::BlankCursor;
}

} // namespace

TEST_F(ChatWindowTest, AReopenedImagesMovieHoldsTheReplayedHistory)
{
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    ZelkChat& w = start();
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return w.client()->logged_in && model->find_user(model->local_user_id); }));
    ASSERT_TRUE(w.request_new_image("64", "48", "board", 0)); // its movie box is cancelled
    ASSERT_TRUE(wait_until([&] { return w.current_image() != nullptr; }));
    c_chat_image* image = w.current_image();

    // A peer paints three strokes.
    test::Client peer(server.serverPort());
    peer.login(QStringLiteral("peer"));
    constexpr int strokes = 3;
    int lines = 0;
    for (int s = 0; s < strokes; ++s)
        for (const QString& l : chat_test::stroke_lines(8 + 16 * s, 8)) {
            peer.send(QStringLiteral("i:%1:p@%2").arg(image->image_id).arg(l).toUtf8());
            ++lines;
        }
    peer.sync();
    auto replayed = [&] {
        const c_cmd_stream& c = image->cmds;
        return c.count == lines && int(c.size()) == lines && c.executed == lines;
    };
    ASSERT_TRUE(wait_until(replayed, 10000));

    // Closed while the link is up: the pictures go.
    w.chat_page->tab_close_requested(0);
    ASSERT_TRUE(wait_until([&] { return image->own_pic() == nullptr; }));

    // The layer panel's controls, following the current picture.
    CLayerPropCheck lock(5), group(3);
    CLayerOpacitySlider opacity;
    CLayerBlendModeCtrl mode;
    const std::vector<QWidget*> layer_controls{&lock, &group, &opacity, &mode};

    // Reopened; the user takes a while to choose the movie file. Meanwhile
    // nothing replays, and the image refuses painting and layer commands.
    const QString movie = dir.path() + QStringLiteral("/replay.avi");
    bool checked = false;
    dialogs.answer_file = [&](const zk_test::fake_dialogs::file_ask& f) {
        if (f.caption != movie_caption)
            return file_answer;
        spin(400); // the window's timers run, as under a modal box
        EXPECT_EQ(image->cmds.executed, 0);
        ImageWidget* tab = w.current_image_widget();
        EXPECT_TRUE(tab && tab->tab && tab->tab->busy());
        w.set_cursor();
        EXPECT_EQ(canvas_cursor(tab ? tab->canvas : nullptr), Qt::BusyCursor);
        const int tool = g_app_model->tool;
        const int layers = image->own_pic()->layer_count();
        EXPECT_FALSE(cmd_is_enabled(cmd::new_layer));
        EXPECT_FALSE(cmd_is_enabled(cmd::select_all));
        g_cmd_mgr->exec(cmd::new_layer);
        EXPECT_EQ(image->own_pic()->layer_count(), layers);
        w.file_menu_show();
        EXPECT_FALSE(w.clear_image_action->isEnabled());
        for (QWidget* c : layer_controls)
            EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
        lock.click();
        group.click();
        EXPECT_FALSE(lock.isChecked());
        EXPECT_FALSE(group.isChecked());
        EXPECT_EQ(g_app_model->tool, tool); // the tool stays as it was
        checked = true;
        return movie;
    };
    // What the movie's writer says when it fails (its file could not be opened
    // or finished).
    test::DebugCapture debug;
    auto writer_errors = [&] {
        return debug.captured.filter(QRegularExpression(QStringLiteral("^video writer error"))).join('\n');
    };
    w.client()->open_image(image);
    // The movie's writer opens right after the dialog, within the same turn of
    // the event loop; the first one of the process loads the video module (some
    // 200 shared libraries), which on a busy machine takes many seconds: that
    // has a deadline of its own, before the replay's. A writer that could not
    // be opened ends the wait.
    ImageWidget* tab = nullptr;
    auto writer_done = [&] {
        tab = w.current_image_widget();
        return tab && tab->recorder && (tab->recorder->recording() || tab->recorder->open_failed());
    };
    ASSERT_TRUE(wait_until([&] { return checked && writer_done(); }, 60000))
        << (checked ? "the movie's writer did not open" : "the movie dialog was not answered");
    ASSERT_TRUE(tab->recorder->recording())
        << "the movie's writer could not be opened: " << writer_errors().toStdString();
    ASSERT_TRUE(wait_until(replayed, 10000))
        << "the history did not replay: " << image->cmds.size() << " of " << image->cmds.count << " received, "
        << image->cmds.executed << " executed, of " << lines;
    tab = w.current_image_widget();
    ASSERT_TRUE(tab && tab->tab);
    EXPECT_FALSE(tab->tab->busy());
    EXPECT_TRUE(cmd_is_enabled(cmd::new_layer));
    w.file_menu_show();
    EXPECT_TRUE(w.clear_image_action->isEnabled());
    for (QWidget* c : layer_controls)
        EXPECT_TRUE(c->isEnabled()) << c->metaObject()->className();
    c_layer* current = image->own_pic()->current_layer();
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(lock.isChecked());
    EXPECT_EQ(opacity.value(), current->opacity());
    lock.click(); // taken now, and shown
    EXPECT_TRUE(current->protects_transparency());
    EXPECT_TRUE(lock.isChecked());
    w.set_cursor();
    EXPECT_NE(canvas_cursor(tab->canvas), Qt::BusyCursor);

    // The movie is finished when its tab goes.
    w.chat_page->tab_close_requested(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(wait_until([&] { return QFile::exists(movie) || !writer_errors().isEmpty(); }))
        << "the movie was not written";
    ASSERT_TRUE(QFile::exists(movie)) << "the movie could not be finished: " << writer_errors().toStdString();
    EXPECT_EQ(avi_frames(movie), strokes);
}
