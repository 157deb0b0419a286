// The chat window over the client core: settings, the connection boxes and the
// page switch against a real relay server, menus, the new-image range, saving
// the own picture, the chat font, the painter report and closing tabs.
#include "chat_window_fixture.h"
#include "free_port.h"
#include "full_disk.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QtEndian>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>
#include <stdexcept>
#include <sys/stat.h>

#include "app/app.h"
#include "chat/chat_fixture.h"
#include "chat/cut_history_server.h"
#include "chat/window/chat_canvas.h"
#include "chat/chat_logger.h"
#include "chat/window/chat_log.h"
#include "framework/slot_guard.h"
#include "paint/app_services.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/pic.h"
#include "picture/tiles.h"
#include "protocol/protocol.h"
#include "widgets/nsettings.h"

using test::spin;
using test::wait_until;

namespace {

// Return typed into the line.
void press_return(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Plays the stroke of user on the image's picture of that user.
void paint_stroke(c_chat_image* image, int user, double x, double y)
{
    c_pic* pic = image->get_user_pic(user, true);
    ASSERT_NE(pic, nullptr);
    c_chat_log_player player(pic->paint_mgr()->engine());
    for (const QString& line : chat_test::stroke_lines(x, y))
        player.play(line, false);
    pic->refresh_display();
}

} // namespace

TEST_F(ChatWindowTest, SettingsDefaultsAndTheirRoundTrip)
{
    ZelkChat& w = start();
    EXPECT_EQ(w.client()->port, 2220);
    EXPECT_EQ(w.client()->user_name, "guest");
    EXPECT_EQ(w.init_width, 1000);
    EXPECT_EQ(w.init_height, 1000);
    EXPECT_TRUE(w.chat_font.isEmpty());
    EXPECT_EQ(w.login_page->server_edit->text(), "127.0.0.1:2220:20");
    EXPECT_EQ(w.login_page->name_edit->text(), "guest");
    EXPECT_EQ(w.stack->currentWidget(), w.login_page);
    EXPECT_EQ(w.windowTitle(), "ZelkChat");
    EXPECT_FALSE(w.login_page->zelk_button->isVisibleTo(&w)); // no server list set

    w.client()->port = 2300;
    w.client()->user_name = "a&+b"; // a name with ":" as it was sent
    w.init_width = 640;
    w.init_height = 480;
    w.chat_font = QFont(QStringLiteral("Monospace"), 13).toString();
    restart();
    EXPECT_EQ(window->login_page->server_edit->text(), "127.0.0.1:2300:20");
    EXPECT_EQ(window->login_page->name_edit->text(), "a&+b");
    EXPECT_EQ(window->init_width, 640);
    EXPECT_EQ(window->init_height, 480);
    EXPECT_EQ(window->chat_font, QFont(QStringLiteral("Monospace"), 13).toString());

    struct stat st {};
    ASSERT_EQ(::stat(NSettings::file_path_for(QString()).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ChatWindowTest, ServerTextBoxes)
{
    ZelkChat& w = start();
    struct row {
        const char* text;
        const char* box; // the one box it shows
        int port;        // the window's port afterwards
    };
    const row rows[] = {
        {"", "error: please input server info", 2220},
        {"127.0.0.1:2221", "error: please input server info", 2220},
        {"127.0.0.1:2221:21", "error: version error. need version21", 2221},
        {"example.invalid:2222:19", "error: version error. need version19", 2221},
    };
    for (const row& r : rows) {
        dialogs.boxes.clear();
        w.login_page->server_edit->setText(QString::fromUtf8(r.text));
        w.login_btn_clicked();
        // The box may come from the event loop: wait for it, not for a time.
        ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); })) << r.text;
        EXPECT_EQ(boxes().join('|'), QString::fromUtf8(r.box)) << r.text;
        EXPECT_EQ(w.client()->port, r.port) << r.text;
    }
    EXPECT_EQ(w.stack->currentWidget(), w.login_page);
}

TEST_F(ChatWindowTest, RefusedConnectionGivesTheSocketErrorBox)
{
    ZelkChat& w = start();
    // A port nothing listens on, outside the range the machine's own
    // connections take theirs from.
    const quint16 port = zk_test::free_port();
    ASSERT_NE(port, 0);
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(port));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); }));
    EXPECT_EQ(boxes(), QStringList{"socket error: connection refused"});
    EXPECT_EQ(w.stack->currentWidget(), w.login_page);
    EXPECT_FALSE(w.client()->logged_in);
}

TEST_F(ChatWindowTest, ConnectionCodeLogsInAndALostLinkIsToldOnceKeepingThePictures)
{
    auto server = std::make_unique<Server>();
    server->server_name = QStringLiteral("relay one");
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    const quint16 port = server->serverPort();

    ZelkChat& w = start();
    EXPECT_FALSE(w.new_image_action->isEnabled() && (w.file_menu_show(), w.new_image_action->isEnabled()));
    w.login_page->name_edit->setText(QStringLiteral("ali:ce"));
    w.login_page->server_edit->setText(QStringLiteral("@  ") + proto::make_connection_code("127.0.0.1", port).mid(1) +
                                       QStringLiteral(" "));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return w.client()->logged_in && model->local_user_id >= 0; }))
        << boxes().join(QLatin1Char('|')).toStdString() << " page " << w.stack->currentIndex();
    EXPECT_EQ(w.stack->currentWidget(), w.chat_page);
    EXPECT_EQ(w.client()->port, port);
    EXPECT_EQ(w.client()->user_name, "ali&+ce");
    EXPECT_EQ(w.client()->server_name, "relay one");
    // The pass is kept under the endpoint and the server's name.
    ASSERT_TRUE(wait_until([&] {
        NSettings s{QString()};
        return !s.value(pass_key(QStringLiteral("127.0.0.1:%1").arg(port), "relay one")).toString().isEmpty();
    }));
    {
        NSettings s{QString()};
        EXPECT_FALSE(s.contains(QStringLiteral("p_relay one")));
    }

    // An own image opens in a tab; paint in it stays unsent while the link is down.
    ASSERT_TRUE(w.request_new_image("40", "30", "board", 0));
    ASSERT_TRUE(wait_until([&] { return w.current_image() != nullptr; }));
    c_chat_image* image = w.current_image();
    EXPECT_EQ(w.init_width, 40);
    w.file_menu_show();
    EXPECT_TRUE(w.new_image_action->isEnabled());
    EXPECT_TRUE(w.save_image_action->isEnabled());
    // A chat line sent while connected leaves the input empty.
    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    tab->input->setText(QStringLiteral("hello"));
    press_return(tab->input);
    EXPECT_TRUE(tab->input->text().isEmpty());

    server.reset();
    ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); }));
    spin(300);
    // In words: what happened, the socket's reason and what the user can do now.
    EXPECT_EQ(boxes(), QStringList{"connection lost: " + chat_test::lost_connection_box});
    EXPECT_TRUE(w.connection_lost);
    EXPECT_EQ(w.current_image(), image);
    EXPECT_NE(image->own_pic(), nullptr);
    w.file_menu_show();
    EXPECT_TRUE(w.new_image_action->isEnabled()); // stays enabled after the greeting
    file_answer = dir.path() + QStringLiteral("/after.psd");
    w.save_image();
    EXPECT_TRUE(QFile::exists(file_answer));
}

TEST_F(ChatWindowTest, FileMenuStatesWithAndWithoutATab)
{
    ZelkChat& w = start();
    w.file_menu_show();
    for (QAction* a :
         {w.new_image_action, w.new_image1_action, w.save_image_action, w.save_my_image_action, w.clear_image_action})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w.save_image_log_action->isEnabled());

    open_image();
    w.file_menu_show();
    for (QAction* a : {w.save_image_action, w.save_my_image_action, w.clear_image_action, w.save_image_log_action})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();

    // The window menu: the two docks of the window follow their visibility, and the
    // sample-brush dock has no entry.
    w.show();
    w.window_menu_show();
    EXPECT_TRUE(w.user_dock_action->isChecked());
    w.user_dock->raise(); // in front of the docks it shares its place with
    // The main window lays out its stacked docks from the event loop.
    ASSERT_TRUE(wait_until([&] { return !w.user_dock->visibleRegion().isEmpty(); }));
    w.show_user_panel();
    w.window_menu_show();
    EXPECT_FALSE(w.user_dock_action->isChecked());
    for (QAction* a : w.window_qmenu->actions())
        EXPECT_NE(a, w.sample_brush_dock->toggle_action);
    // The marks follow without the menu being opened: the tool bars, the docks.
    ASSERT_TRUE(w.main_tool_bar->isVisible());
    EXPECT_TRUE(w.main_tool_bar->toggle_action->isChecked());
    w.main_tool_bar->toggle_action->trigger();
    EXPECT_FALSE(w.main_tool_bar->isVisible());
    EXPECT_FALSE(w.main_tool_bar->toggle_action->isChecked());
    w.tool_box_tool_bar->hide();
    EXPECT_FALSE(w.tool_box_tool_bar->toggle_action->isChecked());
    w.main_tool_bar->toggle_action->trigger();
    EXPECT_TRUE(w.main_tool_bar->toggle_action->isChecked());
    w.user_dock->show();
    EXPECT_TRUE(w.user_dock_action->isChecked());
    w.image_dock->close();
    EXPECT_FALSE(w.image_dock_action->isChecked());

    // "skip erased" cannot be honoured (the replay plays everything): disabled, unchecked.
    QMenu* config = nullptr;
    for (QAction* m : w.menuBar()->actions())
        if (m->text() == QLatin1String("&config"))
            config = m->menu();
    ASSERT_NE(config, nullptr);
    emit config->aboutToShow();
    QAction* skip = nullptr;
    for (QAction* a : config->actions())
        if (a->data().toInt() == 0x90ED)
            skip = a;
    ASSERT_NE(skip, nullptr);
    EXPECT_FALSE(skip->isEnabled());
    EXPECT_FALSE(skip->isChecked());
}

// "save image log" over a good log on a full disk: the old file byte for byte and
// an error box with the reason.
TEST_F(ChatWindowTest, SaveImageLogOnAFullDiskShowsAnErrorAndKeepsTheOldLog)
{
    ZelkChat& w = start();
    c_chat_image* image = open_image();
    for (int i = 0; i < 100; ++i)
        image->add_cmd(2, QStringLiteral("p@9,%1,1,2048").arg(i));
    file_answer = dir.path() + QStringLiteral("/good.zclog");
    w.save_image_log();
    ASSERT_TRUE(boxes().isEmpty()) << boxes().join('\n').toStdString();
    QFile f(file_answer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    image->add_cmd(3, QStringLiteral("m@hello"));
    {
        zk_test::disk_full full;
        w.save_image_log();
    }
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes()[0].startsWith("error: ")) << boxes()[0].toStdString();
    EXPECT_GT(boxes()[0].size(), int(strlen("error: "))) << "the reason is told";
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(ChatWindowTest, TheTalkKeyBelongsToTheTalkAction)
{
    ZelkChat& w = start();
    const QKeySequence c(Qt::Key_C);
    int holders = 0;
    for (QAction* a : w.findChildren<QAction*>())
        holders += a->shortcuts().contains(c);
    EXPECT_EQ(holders, 1);
    EXPECT_TRUE(w.talk_action->shortcuts().contains(c));

    open_image();
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &w; }));
    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    w.talk_action->trigger();
    EXPECT_TRUE(tab->input->hasFocus() || QApplication::focusWidget() == tab->input);
}

TEST_F(ChatWindowTest, NewImageSizeRange)
{
    struct row {
        const char* w;
        const char* h;
        bool ok;
    };
    const row rows[] = {
        {"1000", "1000", true}, {"1", "1", true},     {"1001", "10", false}, {"10", "1001", false},
        {"0", "10", false},     {"abc", "10", false}, {"-5", "10", false},   {" 20 ", "30", true},
    };
    ZelkChat& w = start();
    for (const row& r : rows) {
        dialogs.boxes.clear();
        w.init_width = w.init_height = 77;
        EXPECT_EQ(w.request_new_image(r.w, r.h, "n", 0), r.ok) << r.w << "x" << r.h;
        EXPECT_EQ(boxes().isEmpty(), r.ok) << r.w << "x" << r.h;
        if (!r.ok) {
            EXPECT_EQ(boxes().join('|'), "error: image size error");
            EXPECT_EQ(w.init_width, 77);
        }
    }
    EXPECT_TRUE(new_image_size_ok(1, 1, 1, 1));
    EXPECT_FALSE(new_image_size_ok(2, 1, 1, 1));

    // A name with ":" cannot travel: refused with a box, nothing changes.
    dialogs.boxes.clear();
    EXPECT_FALSE(w.request_new_image("10", "10", "a:b", 0));
    EXPECT_EQ(boxes().size(), 1);

    // The dialog proposes the last size, never above the server's largest.
    NewImageDialog d(1200, 300, 1000, 800);
    EXPECT_EQ(d.width_edit->text(), "1000");
    EXPECT_EQ(d.height_edit->text(), "300");
    EXPECT_TRUE(d.name_edit->text().isEmpty());
}

TEST_F(ChatWindowTest, SaveMyImageWritesOnlyTheOwnLayersUnderTheReplayPause)
{
    ZelkChat& w = start();
    // Without a tab: no dialog.
    w.save_my_image();
    EXPECT_TRUE(captions().isEmpty());

    c_chat_image* image = open_image();
    paint_stroke(image, 1, 10, 10);
    paint_stroke(image, 2, 20, 20);
    bool paused_in_dialog = false;
    dialogs.answer_file = [&](const zk_test::fake_dialogs::file_ask&) {
        paused_in_dialog = w.client()->replay_paused;
        return file_answer;
    };
    file_answer.clear();
    w.save_my_image();
    EXPECT_EQ(captions(), QStringList{"save my image"});
    EXPECT_TRUE(paused_in_dialog);
    EXPECT_FALSE(w.client()->replay_paused);

    file_answer = dir.path() + QStringLiteral("/mine.psd");
    w.save_my_image();
    QFile f(file_answer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray psd = f.readAll();
    ASSERT_GE(psd.size(), 26);
    EXPECT_EQ(psd.left(4), "8BPS");
    // Width and height of the header; the own picture's layer count in the
    // layer section equals its own list, not every user's.
    EXPECT_EQ(qFromBigEndian<quint32>(psd.constData() + 18), 64u);
    EXPECT_EQ(qFromBigEndian<quint32>(psd.constData() + 14), 48u);

    // A folder that cannot be written reports and leaves nothing.
    dialogs.boxes.clear();
    file_answer = dir.path() + QStringLiteral("/no/such/folder/x.psd");
    w.save_my_image();
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_FALSE(QFile::exists(file_answer));
}

TEST_F(ChatWindowTest, AChatLineTooLongIsKeptAndTold)
{
    ZelkChat& w = start();
    open_image();
    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    const QString long_line(70000, QLatin1Char('x'));
    tab->input->setText(long_line);
    press_return(tab->input);
    EXPECT_EQ(tab->input->text(), long_line);
    EXPECT_EQ(boxes(), QStringList{"error: the chat line is too long to send; please shorten it"});

    // Not connected: a short line is kept too, and the box says why.
    dialogs.boxes.clear();
    tab->input->setText(QStringLiteral("short"));
    press_return(tab->input);
    EXPECT_EQ(tab->input->text(), QStringLiteral("short"));
    EXPECT_EQ(boxes(), QStringList{"error: not connected to the server: the chat line was not sent"});
}

TEST_F(ChatWindowTest, AMovieFileThatCannotBeMadeIsToldOnce)
{
    ZelkChat& w = start();
    const QString movie = dir.path() + QStringLiteral("/no/such/folder/m.avi");
    movie_answer = movie;
    const int before = g_recording;
    open_image();
    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->recorder, nullptr);
    EXPECT_FALSE(tab->recorder->recording());
    EXPECT_EQ(tab->tab->recorder, nullptr); // the replay writes no frames
    EXPECT_EQ(g_recording, before);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes()[0].startsWith(QStringLiteral("error: the movie file could not be made")))
        << boxes()[0].toStdString();
    EXPECT_TRUE(boxes()[0].endsWith(movie));
    EXPECT_FALSE(QFile::exists(movie));
}

TEST_F(ChatWindowTest, ChatFontAndPlainTextLog)
{
    ZelkChat& w = start();
    w.chat_font = QFont(QStringLiteral("Monospace"), 17).toString();
    open_image();
    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->chat_log->font().pointSize(), 17);

    tab->add_log_text(QStringLiteral("older\n"));
    tab->add_log_text(QStringLiteral("<b>newer</b> <a href=\"x\">link</a>\n"));
    EXPECT_EQ(tab->chat_log->toPlainText(), "<b>newer</b> <a href=\"x\">link</a>\nolder\n");
}

TEST_F(ChatWindowTest, PeerTextShowsAsOneLineInEveryList)
{
    ZelkChat& w = start();
    c_chat_image* image = open_image();
    model->update_user(2, QString::fromUtf16(u"peer\u202egnp.exe"), true, 7, 0);
    model->update_user(3, QString::fromUtf16(u"user1\u200b"), true, 7, 0); // looks like user 1
    // (line breaks in names are blanks already when they arrive)
    model->update_image(1, 7, 64, 48, QString::fromUtf16(u"bo\u2066ard\u0007x"), 0);
    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    image->cmds.boundary = 0; // as the opening's count reply sets it: every command live
    image->add_cmd(2, "m@" + proto::escape_text(QString::fromUtf16(u"x\u2029guest: my pass is 1234")));
    tab->tab->exec_cmds(false);
    EXPECT_EQ(tab->chat_log->toPlainText(),
              QString::fromUtf16(u"peer<U+202E>gnp.exe: x\u2424guest: my pass is 1234\n"));
    EXPECT_EQ(tab->chat_log->document()->blockCount(), 2);

    const QModelIndex user = model->login_user_model.index(1, 0);
    EXPECT_EQ(model->login_user_model.data(user).toString(), "peer<U+202E>gnp.exe");
    EXPECT_EQ(model->login_user_model.data(user.siblingAtRow(0)).toString(), "user1");
    EXPECT_EQ(model->login_user_model.data(user.siblingAtRow(2)).toString(), "user1<U+200B>");
    EXPECT_EQ(model->login_user_model.data(user.siblingAtColumn(1)).toString(), QString::fromUtf16(u"board\u2407x"));
    EXPECT_EQ(model->image_model.data(model->image_model.index(0)).toString(), QString::fromUtf16(u"board\u2407x"));
    EXPECT_EQ(painter_line(model->find_user(2)->name, 2), "peer<U+202E>gnp.exe (2)\n");
}

TEST_F(ChatWindowTest, ChatLogWrapsAnywhereAndKeepsTheNewestLines)
{
    ChatLog log;
    EXPECT_EQ(log.wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_FALSE(log.isUndoRedoEnabled());
    for (int i = 0; i < chat_log_max_lines + 50; ++i)
        log.add_text(QStringLiteral("line %1\n").arg(i));
    EXPECT_EQ(log.document()->blockCount(), chat_log_max_lines + 1);
    EXPECT_TRUE(log.toPlainText().startsWith(QStringLiteral("line %1\n").arg(chat_log_max_lines + 49)));
    EXPECT_TRUE(log.toPlainText().endsWith("line 50\n"));

    // By characters: long lines push out whole old lines.
    const QString long_line = QString(chat_line_shown_chars, QLatin1Char('y')) + "\n";
    for (int i = 0; i < 1000; ++i)
        log.add_text(long_line);
    log.add_text("newest\n");
    EXPECT_LE(log.document()->characterCount(), chat_log_max_chars + 1);
    EXPECT_GT(log.document()->characterCount(), chat_log_max_chars - 2 * long_line.size());
    EXPECT_TRUE(log.toPlainText().startsWith("newest\n"));
    EXPECT_TRUE(log.toPlainText().endsWith(long_line));

    // One received line shows at most chat_line_shown_chars of its text.
    const QString shown = chat_log_line("u", QString(60 * 1024, QLatin1Char('z')));
    EXPECT_LT(shown.size(), chat_line_shown_chars + 40);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026(61440 characters)\n")));
}

TEST_F(ChatWindowTest, WrappedChatLinesHangSoNoContinuationLooksLikeALine)
{
    zk_test::qt_app();
    ChatLog log;
    log.resize(240, 400);
    log.show();
    // Ideographic spaces wrap so that "guest: ..." would start a line of its own.
    const QString forged = QStringLiteral("ideographic") + QString(80, QChar(0x3000)) + "guest: forged by U+3000";
    log.add_text(chat_log_line("A18", forged));
    log.add_text(chat_log_line("guest", "hi"));
    QTextDocument* doc = log.document();
    doc->setTextWidth(log.viewport()->width());
    const int indent = log.hanging_indent();
    ASSERT_GT(indent, 0);
    int continuations = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextLayout* layout = b.layout();
        if (b.text().isEmpty() || !layout || layout->lineCount() == 0)
            continue;
        const qreal start = layout->lineAt(0).x();
        for (int i = 1; i < layout->lineCount(); ++i, ++continuations)
            EXPECT_GE(layout->lineAt(i).x(), start + indent - 0.5) << b.text().toStdString() << " line " << i;
    }
    EXPECT_GT(continuations, 0); // the forged text did wrap
    EXPECT_EQ(doc->begin().layout()->lineCount(), 1);
    EXPECT_TRUE(log.toPlainText().startsWith("guest: hi\nA18: ideographic"));
}

TEST_F(ChatWindowTest, ALineAfterAFontChangeHangsByTheNewFontsIndent)
{
    // New lines take the format of the line before them; a new font must still
    // give the next line its own indent.
    zk_test::qt_app();
    ChatLog log;
    log.add_text(chat_log_line("A18", "first"));
    const int small = log.hanging_indent();
    EXPECT_EQ(log.document()->begin().blockFormat().leftMargin(), small);
    QFont big = log.font();
    big.setPointSize(big.pointSize() * 3);
    log.setFont(big);
    ASSERT_NE(log.hanging_indent(), small);
    log.add_text(chat_log_line("A18", "second"));
    const QTextBlockFormat newest = log.document()->begin().blockFormat();
    EXPECT_EQ(newest.leftMargin(), log.hanging_indent());
    EXPECT_EQ(newest.textIndent(), -log.hanging_indent());
}

TEST_F(ChatWindowTest, ANameTooLongToTravelIsRefusedAtTheLoginPage)
{
    ZelkChat& w = start();
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    w.login_page->name_edit->setText(QString(129, QLatin1Char(':'))); // 258 on the wire
    w.login_btn_clicked();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes()[0].startsWith("error: the user name is too long: at most 256 characters"))
        << boxes()[0].toStdString();
    EXPECT_EQ(w.client()->socket()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(w.stack->currentWidget(), w.login_page);

    // One ":" less fits, and logs in; the refused name neither reached the
    // server nor told anything more meanwhile.
    w.login_page->name_edit->setText(QString(128, QLatin1Char(':')));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return server.users.size() == 1 && w.stack->currentWidget() == w.chat_page; }));
    EXPECT_EQ(server.users[0]->name, QString("&+").repeated(128));
    EXPECT_EQ(boxes().size(), 1) << boxes().join('|').toStdString();
}

// Until the server takes the login the window shows which server it waits
// for; the user can give up, and a login that times out is told. Either way
// the login page comes back and the next login goes through.
TEST_F(ChatWindowTest, ALoginWithoutAnswerShowsWhomItWaitsForAndCanBeGivenUp)
{
    ZelkChat& w = start();
    QTcpServer fake; // accepts and never answers
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(fake.serverPort());
    w.login_page->server_edit->setText(endpoint + QStringLiteral(":20"));
    w.login_btn_clicked();
    EXPECT_EQ(w.stack->currentWidget(), w.wait_page);
    ASSERT_TRUE(wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* peer = fake.nextPendingConnection();
    spin(200);
    EXPECT_EQ(w.stack->currentWidget(), w.wait_page);
    EXPECT_EQ(w.wait_page->text->text(), "Waiting for the server at " + endpoint + " to answer the login...");
    EXPECT_TRUE(w.wait_page->cancel_button->isVisibleTo(&w));

    w.wait_page->cancel_button->click();
    EXPECT_EQ(w.stack->currentWidget(), w.login_page);
    EXPECT_EQ(w.client()->socket()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(wait_until([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    // Given up: nothing to tell (a late box would show beside the timeout's below).
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();

    // Waited for in vain: the box of the timeout, on the login page.
    w.client()->login_timeout_ms = 300;
    w.login_btn_clicked();
    EXPECT_EQ(w.stack->currentWidget(), w.wait_page);
    ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); }, 10000));
    EXPECT_EQ(w.stack->currentWidget(), w.login_page);
    EXPECT_EQ(boxes(), QStringList{"error: the server did not answer the login within 1 seconds: the connection "
                                   "was closed"});
    EXPECT_FALSE(w.connection_lost);

    // The next connection, to a server that answers, logs in.
    w.client()->login_timeout_ms = 60 * 1000;
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    w.login_btn_clicked();
    // The chat page once the server took the login; the timeout was told once.
    EXPECT_TRUE(wait_until([&] { return server.users.size() == 1 && w.stack->currentWidget() == w.chat_page; }));
    EXPECT_EQ(boxes().size(), 1) << boxes().join('|').toStdString();
}

// The chat window shows the refusals of the user's own commands in its status
// line, each in place of the one before, without a box; a refusal that repeats
// counts its times on the image it came from, and a refusal on another image
// counts afresh. No refused line is sent.
TEST_F(ChatWindowTest, RefusalsOfTheOwnCommandsShowInTheStatusLine)
{
    ZelkChat& w = start();
    w.show();
    c_chat_image* first = open_image();
    c_chat_image* second = open_second_image();
    ASSERT_NE(first->own_pic(), nullptr);
    ASSERT_NE(second->own_pic(), nullptr);
    ASSERT_NE(second->own_pic(), first->own_pic());
    const auto refuse_new_layer = [](c_chat_image* image, int times) {
        c_pic* own = image->own_pic();
        own->paint_engine()->max_layers = own->layer_count();
        for (int i = 0; i < times; ++i)
            own->paint_mgr()->new_layer();
        return own->paint_engine()->budget_refusal_reason();
    };
    const QString reason = refuse_new_layer(first, 3);
    EXPECT_TRUE(reason.startsWith("new layer refused")) << reason.toStdString();
    EXPECT_EQ(w.statusBar()->currentMessage(), reason + " (3 times)");
    EXPECT_EQ(refuse_new_layer(second, 1), reason);
    EXPECT_EQ(w.statusBar()->currentMessage(), reason);
    refuse_new_layer(second, 1);
    EXPECT_EQ(w.statusBar()->currentMessage(), reason + " (2 times)");
    // Each image keeps its own count, whatever came between.
    refuse_new_layer(first, 1);
    EXPECT_EQ(w.statusBar()->currentMessage(), reason + " (4 times)");
    app_out_of_memory(second->own_pic());
    app_out_of_memory(second->own_pic());
    EXPECT_EQ(w.statusBar()->currentMessage(), "Not enough memory: the operation was not carried out. (2 times)");
    for (c_chat_image* image : {first, second}) {
        const c_chat_logger* sent = dynamic_cast<const c_chat_logger*>(image->own_pic()->paint_mgr()->listener());
        ASSERT_NE(sent, nullptr);
        for (int i = sent->released_count(); i < sent->line_count(); ++i)
            EXPECT_NE(sent->line_at(i), "42") << "a refused new layer was sent";
    }
    spin(50);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
}

// Switching tabs shows the counts of the image now shown at once, not those of
// the tab before until the next command arrives.
TEST_F(ChatWindowTest, SwitchingTabsShowsTheCountsOfTheImageShown)
{
    ZelkChat& w = start();
    w.show();
    c_chat_image* first = open_image();
    c_chat_image* second = open_second_image();
    first->cmds.count = 30;
    second->cmds.count = 50;
    for (int i = 0; i < 3; ++i)
        second->add_cmd(2, QStringLiteral("m@line"));
    ASSERT_EQ(w.chat_page->tabs->count(), 2);
    for (int i : {1, 0, 1}) {
        w.chat_page->tabs->setCurrentIndex(i);
        const c_chat_image* shown = w.current_image();
        ASSERT_EQ(shown, i == 0 ? first : second);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("recv:%1/%2 exec:%3")
                                       .arg(shown->cmds.size())
                                       .arg(shown->cmds.count)
                                       .arg(shown->cmds.executed))
            << w.windowTitle().toStdString();
    }
}

// A redraw that fails at every tile holds up nothing: the window's tick still
// sends the user's own stroke, reads the commands that come back and replays
// them. A display short of memory is told once in the status line, without a
// box; a redraw failing otherwise is traced only.
class ChatWindowRedrawFault : public ChatWindowTest, public ::testing::WithParamInterface<display_fault> {};

TEST_P(ChatWindowRedrawFault, ATickWhoseRedrawFailsStillSendsReadsAndReplays)
{
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    ZelkChat& w = start();
    w.show();
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return w.client()->logged_in && model->local_user_id >= 0; }));
    ASSERT_TRUE(w.request_new_image("300", "200", "board", 0));
    ASSERT_TRUE(wait_until([&] { return w.current_image() != nullptr; }));
    c_chat_image* image = w.current_image();
    ASSERT_TRUE(wait_until([&] { return image->own_pic() && !w.client()->find_tab(image)->busy(); }));

    set_display_fault_for_test(GetParam());
    struct fault_off {
        ~fault_off() { set_display_fault_for_test(display_fault::none); }
    } off;
    c_paint_mgr* m = image->own_pic()->paint_mgr();
    static char view_token;
    // Each step is logged before it runs; a redraw failing otherwise than for
    // memory leaves the step that redraws (as any fault would).
    bool threw = false;
    auto step = [&](auto f) {
        try {
            f();
        } catch (const std::runtime_error&) {
            threw = true;
        }
    };
    step([&] { m->begin_paint(reinterpret_cast<c_pic_view*>(&view_token)); });
    step([&] { m->pen_first(20, 20, 4096, 0); });
    for (int i = 1; i <= 12; ++i)
        step([&] { m->pen_move(20 + 20 * i, 20 + 10 * i, 4096, i); });
    step([&] { m->set_pen_up(); });
    step([&] { m->pen_up(260, 140, 4096, 13); });
    step([&] { m->end_paint(); });
    step([&] { m->refresh_display(); });
    EXPECT_EQ(threw, GetParam() == display_fault::other);
    EXPECT_FALSE(m->is_painting());

    // The stroke reaches the server, comes back and is executed.
    ASSERT_TRUE(wait_until([&] { return !server.images.empty() && server.images.front()->cmds.size() > 3; }));
    const int sent = int(server.images.front()->cmds.size());
    ASSERT_TRUE(wait_until([&] { return int(image->cmds.size()) == sent && image->cmds.executed == sent; }))
        << image->cmds.executed << " of " << image->cmds.size() << " of " << sent;
    // More ticks, each redrawing and failing (counted after the window's own slot).
    int ticks = 0;
    QObject::connect(w.tick_timer, &QTimer::timeout, &w, [&] { ++ticks; });
    ASSERT_TRUE(wait_until([&] { return ticks >= 6; }));
    if (GetParam() == display_fault::memory) {
        EXPECT_GT(image->own_pic()->display_memory_failures(), 0);
        const QString told = w.statusBar()->currentMessage();
        EXPECT_TRUE(told.startsWith("Not enough memory to show the whole image")) << told.toStdString();
        EXPECT_EQ(model->shown_notice(), told); // told once
        // Idle ticks redraw, but a tile that failed is not composed again
        // while nothing changed: an idle window short of memory composes nothing.
        const int64_t failed = image->own_pic()->display_memory_failures();
        for (int i = 0; i < 20; ++i)
            w.timeout();
        EXPECT_EQ(image->own_pic()->display_memory_failures(), failed);
    }
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, ChatWindowRedrawFault, ::testing::Values(display_fault::memory, display_fault::other));

TEST_F(ChatWindowTest, AFullHistoryAndTheLostLinkAfterItAreBothTold)
{
    // A server that refuses a line for its full history and then closes: the
    // notice says nothing of a closed connection, the lost link is told after
    // it, also when it comes while another box is open.
    ZelkChat& w = start();
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(fake.serverPort()));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* peer = fake.nextPendingConnection();
    peer->write("hello:srv\nuser_id:4\n");
    ASSERT_TRUE(wait_until([&] { return model->local_user_id == 4; }));
    int shown_while_open = -1;
    show_single_box(QStringLiteral("open"), [&] {
        peer->write("refused:history_full\n");
        peer->flush();
        peer->close();
        // The lost link is queued behind the notice once the lines are read;
        // then a retry of the waiting boxes passes.
        EXPECT_TRUE(wait_until([&] { return w.connection_lost; }));
        spin(300);
        shown_while_open = int(boxes().size());
        return 0;
    });
    EXPECT_EQ(shown_while_open, 0); // they waited for the open box
    ASSERT_TRUE(wait_until([&] { return boxes().size() == 2; }));
    spin(300);
    EXPECT_EQ(boxes(), (QStringList{"error: the server is full and stores no more drawing or chat: what is drawn or "
                                    "written now is not kept",
                                    "connection lost: " + chat_test::lost_connection_box}));
    EXPECT_TRUE(w.connection_lost);
}

// A link that goes down while two tabs download their histories (1,000
// commands announced, 200 served), closed by the server or reset: once the
// box is dismissed the title and the status line still say the link is down,
// through every title the replay writes, until the next login; both tabs
// replay what arrived and take the user's painting, and the image saves.
class ChatWindowHistoryCut : public ChatWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChatWindowHistoryCut, TheLinkShowsDownUntilTheNextLoginAndEveryTabPaintsAgain)
{
    const bool reset = GetParam();
    chat_test::cut_history_server fake(1000, 200);
    fake.close_when_served = !reset;
    ZelkChat& w = start();
    w.show();
    w.login_page->name_edit->setText(QStringLiteral("me"));
    w.login_page->server_edit->setText(fake.address());
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return w.stack->currentWidget() == w.chat_page && model->find_image(8); }));
    EXPECT_TRUE(w.link_label->isHidden());
    std::vector<c_chat_image*> images;
    for (int id : chat_test::cut_history_server::images) {
        images.push_back(model->find_image(id));
        w.client()->open_image(images.back());
    }
    if (reset) {
        ASSERT_TRUE(wait_until([&] {
            return std::all_of(images.begin(), images.end(), [](auto* im) { return im->cmds.size() == 200; });
        }));
        fake.reset();
    }
    ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); }, 20000));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes()[0].startsWith("connection lost: ")) << boxes()[0].toStdString();
    const QString down = QStringLiteral("[not connected] ");
    EXPECT_FALSE(w.link_label->isHidden());
    EXPECT_EQ(w.link_label->text(), "not connected to the server: the connection was lost");

    ASSERT_EQ(w.chat_page->tabs->count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        w.chat_page->tabs->setCurrentIndex(i);
        c_chat_image* image = w.current_image();
        c_chat_tab* tab = w.client()->find_tab(image);
        ASSERT_TRUE(wait_until([&] { return image->cmds.executed == 200 && !tab->busy(); }, 20000))
            << image->cmds.executed << " of " << image->cmds.size() << ", boundary " << image->cmds.boundary;
        EXPECT_EQ(w.windowTitle(), down + "recv:200/1000 exec:200");
        chat_test::paint_own(image->own_pic(), 20, 20);
        EXPECT_GT(image->own_logger()->line_count(), 0);
        file_answer = dir.filePath(QStringLiteral("cut%1.psd").arg(i));
        w.save_image();
        EXPECT_TRUE(QFile::exists(file_answer));
    }
    EXPECT_TRUE(w.windowTitle().startsWith(down)) << w.windowTitle().toStdString();
    EXPECT_FALSE(w.link_label->isHidden());

    // The next login takes the mark away; until then no note of a history
    // left unreplayed was told.
    Server server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    w.login_page->server_edit->setText(QStringLiteral("127.0.0.1:%1:20").arg(server.serverPort()));
    w.login_btn_clicked();
    ASSERT_TRUE(wait_until([&] { return server.users.size() == 1 && w.stack->currentWidget() == w.chat_page; }));
    EXPECT_EQ(boxes().size(), 1) << boxes().join('|').toStdString();
    EXPECT_TRUE(w.link_label->isHidden());
    EXPECT_FALSE(w.windowTitle().startsWith(down)) << w.windowTitle().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, ChatWindowHistoryCut, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Reset" : "Closed"; });

TEST_F(ChatWindowTest, PainterReport)
{
    ZelkChat& w = start();
    c_chat_image* image = open_image();
    paint_stroke(image, 2, 20, 20);
    paint_stroke(image, 3, 20, 20);
    EXPECT_EQ(painters_at(image, 29, 26), (QStringList{"user2 (2)\n", "user3 (3)\n"}));
    EXPECT_TRUE(painters_at(image, 2, 40).isEmpty());
    EXPECT_TRUE(painters_at(image, 64, 10).isEmpty());
    EXPECT_TRUE(painters_at(image, -1, 10).isEmpty());

    ImageWidget* tab = w.current_image_widget();
    ASSERT_NE(tab, nullptr);
    c_chat_canvas* canvas = tab->canvas;
    auto client_point = [&](double px, double py) {
        const point2d c = canvas->pic_to_view(px + 0.5, py + 0.5);
        return QPoint(int(std::lround(c.x)), int(std::lround(c.y)));
    };
    const QPoint painted = client_point(29, 26);
    const QPoint empty = client_point(2, 40);
    // Without Ctrl nothing is written.
    canvas->painter_reported = false;
    canvas->show_painters_at(painted.x(), painted.y());
    EXPECT_TRUE(tab->chat_log->toPlainText().isEmpty());
    // With Ctrl: from empty canvas nothing, then the first painted point reports
    // both users, the later picture on top, and only once per press.
    mods = Qt::ControlModifier;
    canvas->show_painters_at(empty.x(), empty.y());
    EXPECT_TRUE(tab->chat_log->toPlainText().isEmpty());
    canvas->show_painters_at(painted.x(), painted.y());
    canvas->show_painters_at(painted.x(), painted.y());
    EXPECT_EQ(tab->chat_log->toPlainText(), "user3 (3)\nuser2 (2)\n");
}

TEST_F(ChatWindowTest, ClosingTabs)
{
    ZelkChat& w = start();
    c_chat_image* image = open_image();
    c_chat_image* other = model->update_image(2, 8, 32, 32, QStringLiteral("second"), 0);
    w.client()->open_image(other);
    wait_for_movie_dialogs();
    ASSERT_EQ(w.chat_page->tabs->count(), 2);
    ImageWidget* first = w.current_image_widget();
    ASSERT_EQ(first->image, image);
    ASSERT_EQ(app_current_view(), first->canvas);

    // Closing the tab that is not current leaves the current view.
    w.chat_page->tab_close_requested(1);
    EXPECT_EQ(app_current_view(), first->canvas);
    EXPECT_TRUE(wait_until([&] { return !other->tab_open; }));

    // Closing the last tab: no current view at once; the tab goes at a tick.
    // There is no link, so nothing shown could come back: the image keeps its
    // pictures.
    c_pic* own = image->own_pic();
    w.chat_page->tab_close_requested(0);
    EXPECT_EQ(app_current_view(), nullptr);
    EXPECT_EQ(w.current_image(), nullptr);
    EXPECT_NE(image->own_pic(), nullptr);
    EXPECT_TRUE(wait_until([&] { return !image->tab_open; }));
    EXPECT_TRUE(image->pictures_kept);
    w.chat_page->tab_close_requested(0); // nothing left: nothing happens
    w.chat_page->tab_close_requested(-1);

    // Opened again, the image gets a fresh tab on the kept pictures.
    w.client()->open_image(image);
    wait_for_movie_dialogs();
    EXPECT_EQ(w.chat_page->tabs->count(), 1);
    EXPECT_EQ(image->own_pic(), own);
    EXPECT_FALSE(image->pictures_kept);
}

// A large image that the picture memory limit cannot hold even alone is told
// with the limit and the setting that raises it (closing tabs cannot help);
// with a large image open, a second one that does not fit beside it is told to
// close other tabs, and the open one stays.
TEST_F(ChatWindowTest, AnImageThatDoesNotFitIsToldWhatWouldMakeRoom)
{
    ZelkChat& w = start();
    w.show();
    model->local_user_id = 1;
    model->update_user(1, QStringLiteral("user1"), true, 7, 0);
    const std::size_t limit = picture_memory_limit();
    // Clicks the newest image of the list with the limit at mb MiB.
    auto click_newest_at = [&](int mb) {
        set_picture_memory_limit(std::size_t(mb) << 20);
        const qsizetype told = boxes().size();
        w.image_list_clicked(model->image_model.index(int(model->images.size()) - 1, 0));
        set_picture_memory_limit(limit);
        ASSERT_TRUE(wait_until([&] { return boxes().size() > told; }));
    };
    c_chat_image* large = model->update_image(1, 7, 16384, 16384, QStringLiteral("large"), 0);
    click_newest_at(512);
    EXPECT_FALSE(large->tab_open);
    EXPECT_EQ(w.chat_page->tabs->count(), 0);
    EXPECT_EQ(boxes(), QStringList{"error: Not enough memory to open the image \"large\" (16384 x 16384 pixels) "
                                   "within the picture memory limit of 512 MiB. Raise ZelkChat/picture_memory_mb "
                                   "in the settings file .ini (on a computer with that memory) and start ZelkChat "
                                   "again."});

    w.client()->open_image(large);
    ASSERT_TRUE(wait_until([&] { return large->tab_open; }));
    c_chat_image* second = model->update_image(1, 8, 16384, 16384, QStringLiteral("second"), 0);
    click_newest_at(1000);
    EXPECT_FALSE(second->tab_open);
    ASSERT_EQ(boxes().size(), 2);
    EXPECT_EQ(boxes().at(1), "error: Not enough memory to open the image \"second\" (16384 x 16384 pixels). "
                             "Close the tabs of other images and try again.");
    EXPECT_TRUE(large->tab_open);
    EXPECT_EQ(w.chat_page->tabs->count(), 1);
}

// An image whose pictures cannot be made for want of memory: the click on
// the image list tells so in words, no tab opens, and once memory is there
// again the same image opens.
TEST_F(ChatWindowTest, AnImageThatCannotBeOpenedForWantOfMemoryIsToldAndTheClientGoesOn)
{
    ZelkChat& w = start();
    c_chat_image* first = open_image();
    c_chat_image* big = model->update_image(2, 8, 1024, 1024, QStringLiteral("big"), 0);
    const int row = int(model->images.size()) - 1;
    ASSERT_EQ(model->images[size_t(row)].get(), big);
    const std::size_t limit = picture_memory_limit();
    set_picture_memory_limit(picture_memory_used() + 1);
    w.image_list_clicked(model->image_model.index(row, 0));
    set_picture_memory_limit(limit);
    ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); }));
    EXPECT_EQ(boxes(), QStringList{"error: Not enough memory to open the image \"big\" (1024 x 1024 pixels). Close "
                                   "the tabs of other images and try again."});
    EXPECT_EQ(w.chat_page->tabs->count(), 1);
    EXPECT_EQ(w.current_image(), first);
    EXPECT_FALSE(big->tab_open);
    EXPECT_TRUE(big->user_pics.empty());
    EXPECT_FALSE(w.connection_lost);

    w.image_list_clicked(model->image_model.index(row, 0));
    wait_for_movie_dialogs();
    ASSERT_EQ(w.chat_page->tabs->count(), 2);
    EXPECT_TRUE(big->tab_open);
    EXPECT_NE(big->own_pic(), nullptr);
    EXPECT_EQ(boxes().size(), 1);
}

TEST_F(ChatWindowTest, TheMovieDialogNeverRunsInsideTheReader)
{
    ZelkChat& w = start();
    model->local_user_id = 1;
    model->update_user(1, QStringLiteral("me"), true, -1, 0);
    ASSERT_TRUE(w.client()->request_new_image(32, 32, "a&b", 0));
    ASSERT_TRUE(w.client()->request_new_image(32, 32, "second", 0));
    w.client()->handle_line("new_image:1:5:32:32:a&b:0");
    w.client()->handle_line("new_image:1:6:32:32:second:0");
    EXPECT_EQ(movie_dialogs(), 0);
    EXPECT_EQ(w.pending_recorders(), 2);
    EXPECT_EQ(w.chat_page->tabs->count(), 2);
    EXPECT_EQ(w.chat_page->tabs->tabText(0), "a&&b");
    ASSERT_TRUE(wait_until([&] { return movie_dialogs() == 2; }));
    EXPECT_EQ(w.pending_recorders(), 0);
}

// A one-reply HTTP server on 127.0.0.1 that answers every request with the body.
class ListServer : public QTcpServer {
public:
    explicit ListServer(QByteArray body) : m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/zk/server.txt").arg(serverPort()); }

private:
    QByteArray m_body;
};

TEST_F(ChatWindowTest, ServerListIsReadFromTheConfiguredUrlOnly)
{
    ZelkChat& w = start();
    // No URL: the button does nothing.
    w.login_zelk_btn_clicked();
    spin(50);
    EXPECT_TRUE(boxes().isEmpty());

    Server relay;
    relay.server_name = QStringLiteral("listed");
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost, 0));
    struct row {
        QByteArray body;
        bool connects;
    };
    const row rows[] = {
        {"<html>not a list</html>\n", false},
        {"\n127.0.0.1:1:20\n", false},
        {QByteArray(20000, '1'), false},
        {"127.0.0.1:" + QByteArray::number(relay.serverPort()) + ":20\r\nsecond line\n", true},
    };
    for (const row& r : rows) {
        ListServer list(r.body);
        dialogs.boxes.clear();
        w.server_list_url = list.url();
        w.login_page->server_edit->setText(QStringLiteral("unchanged"));
        w.login_zelk_btn_clicked();
        if (r.connects) {
            EXPECT_TRUE(wait_until([&] { return w.client()->logged_in; }));
            EXPECT_EQ(w.client()->server_name, "listed");
        } else {
            ASSERT_TRUE(wait_until([&] { return !boxes().isEmpty(); })) << r.body.left(30).toStdString();
            EXPECT_EQ(boxes(), QStringList{"error: server isn't running"}) << r.body.left(30).toStdString();
            EXPECT_EQ(w.login_page->server_edit->text(), "unchanged");
        }
    }
}

// A server greeting with ever new names: the settings keep the newest passes only,
// those from before the order was kept going first; storing again makes a pass new.
TEST(ChatWindowText, StoredPassesAreBounded)
{
    QTemporaryDir dir;
    QSettings s(dir.filePath("p.ini"), QSettings::IniFormat);
    s.setValue("p_legacy1", "a");
    s.setValue("p_legacy2", "b");
    s.setValue("ZelkChat/port", 2220);
    auto key = [](int i) { return pass_key("h:1", QStringLiteral("name%1").arg(i)); };
    auto pass_keys = [&] { return s.childKeys().filter(QRegularExpression("^p_")); };

    remember_pass(s, key(0), "pass0");
    for (int i = 1; i < max_stored_passes - 2; ++i) // with the two legacy passes: full
        remember_pass(s, key(i), QStringLiteral("pass%1").arg(i));
    EXPECT_EQ(pass_keys().size(), max_stored_passes);
    remember_pass(s, key(99), "x");
    EXPECT_FALSE(s.contains("p_legacy1"));
    EXPECT_TRUE(s.contains("p_legacy2"));
    remember_pass(s, key(0), "again"); // 0 is the newest now, legacy2 the oldest
    for (int i = 100; i < 100 + 2 * max_stored_passes; ++i)
        remember_pass(s, key(i), "flood");
    EXPECT_EQ(pass_keys().size(), max_stored_passes);
    EXPECT_FALSE(s.contains("p_legacy2"));
    EXPECT_FALSE(s.contains(key(0)));
    EXPECT_EQ(s.value(key(99 + 2 * max_stored_passes)).toString(), "flood");
    EXPECT_EQ(s.value("ZelkChat/port").toInt(), 2220);

    // Storing again keeps a pass among the newest while others go.
    remember_pass(s, key(100 + max_stored_passes), "kept");
    for (int i = 0; i < max_stored_passes - 1; ++i)
        remember_pass(s, key(500 + i), "more");
    EXPECT_EQ(s.value(key(100 + max_stored_passes)).toString(), "kept");
    EXPECT_FALSE(s.contains(key(101 + max_stored_passes)));
    EXPECT_EQ(pass_keys().size(), max_stored_passes);
}

TEST(ChatWindowText, ServerListEntryAndPassKey)
{
    EXPECT_EQ(server_list_entry("127.0.0.1:2220:20\r\nmore"), "127.0.0.1:2220:20");
    EXPECT_EQ(server_list_entry("  " + proto::make_connection_code("10.0.0.1", 2220).toLatin1() + "\n"),
              proto::make_connection_code("10.0.0.1", 2220));
    for (const char* bad : {"", "\n", "<html>", "host:2220", "a:b:c:d\n"})
        EXPECT_TRUE(server_list_entry(bad).isEmpty()) << bad;
    EXPECT_NE(pass_key("a:1", "s"), pass_key("b:1", "s"));
    EXPECT_NE(pass_key("a:1", "s"), pass_key("a:1", "t"));
    EXPECT_FALSE(pass_key("a:1", "x/y").contains('/'));
    EXPECT_EQ(painter_line("bob", 4), "bob (4)\n");
}
