/*
 * Builds and drives the chat window: a login page, a wait page and a chat page of image tabs on a
 * stacked widget, with docks for the users and images of g_chat_app. The window gives
 * c_chat_client callbacks for the login name, passes, title, tabs, link state and boxes. It then
 * feeds the client from three timers: a 50 ms tick that also redraws the current canvas, a 1 s
 * slow tick and a 150 ms poll. Anything that opens a modal loop, such as message boxes or the
 * recorder dialog, is deferred with zero-delay timers and queued, so it never runs inside the
 * client's reader or a tick. Settings are read at the end of construction and written first in the
 * destructor.
 */
#include "chat/window/zelk_chat.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QFontDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpSocket>
#include <QTimer>
#include <QToolBar>

#include "app/app.h"
#include "app/view/cmd_menu.h"
#include "app/cmd_mgr.h"
#include "chat/chat_app.h"
#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/window/chat_canvas.h"
#include "chat/window/chat_log.h"
#include "chat/window/chat_pages.h"
#include "framework/dialogs.h"
#include "framework/slot_guard.h"
#include "paint/paint_log.h"
#include "paint/paint_mgr.h"
#include "picture/pic.h"
#include "picture/psd_writer.h"
#include "picture/tiles.h"
#include "platform/clock.h"
#include "protocol/protocol.h"
#include "widgets/nsettings.h"

namespace {

// Periods of the three window timers: tick_ms drives timeout (client tick and canvas redraw),
// poll_ms drives timeout3 (poll) and slow_ms drives timeout2 (slow tick, passes, panels).
constexpr int tick_ms = 50;
constexpr int poll_ms = 150;
constexpr int slow_ms = 1000;

// How soon a box that waits for another one tries again.
constexpr int box_retry_ms = 250;

// The most of the server list the client reads: one short line is all it needs.
constexpr qint64 server_list_limit = 4096;

} // namespace

// Modal: it runs its own event loop until OK is pressed, which is why boxes raised by the client
// are deferred and queued further down.
void show_chat_box(const QString& title, const QString& text)
{
    zk::current_dialogs().message_box(title, text, zk::box_buttons::ok);
}

// The endpoint and the server name are joined with '|' before NSettings turns the text into a key,
// so one server name on two endpoints gets two separate keys.
QString pass_key(const QString& endpoint, const QString& server_name)
{
    return QStringLiteral("p_") + NSettings::key_from_text(endpoint + QLatin1Char('|') + server_name);
}

// Stores pass under key and keeps an age order of pass keys in ZelkChat/pass_order, oldest first.
// Keys starting with p_ found in the current group of s but absent from the saved order go to the
// front as oldest, then the saved keys that still exist, then key as newest. Example: saved order
// [p_a, p_b], an untracked p_c and key p_a give [p_c, p_b, p_a]; with max_stored_passes at 2, p_c
// is removed from s.
void remember_pass(QSettings& s, const QString& key, const QString& pass)
{
    static const QString order_key = QStringLiteral("ZelkChat/pass_order"); // pass keys, oldest first
    const QStringList kept = s.value(order_key).toStringList();
    QStringList order;
    for (const QString& k : s.childKeys())
        if (k.startsWith(QLatin1String("p_")) && k != key && !kept.contains(k))
            order << k;
    for (const QString& k : kept)
        if (k != key && s.contains(k) && !order.contains(k))
            order << k;
    order << key;
    s.setValue(key, pass);
    // Oldest entries are dropped until at most max_stored_passes remain, and they leave the saved
    // order as well.
    while (order.size() > max_stored_passes)
        s.remove(order.takeFirst());
    s.setValue(order_key, order);
}

// One line per painter: the shown form of the name, then the id in parentheses, then a newline.
QString painter_line(const QString& user_name, int user_id)
{
    return proto::shown_name(user_name) + QStringLiteral(" (") + QString::number(user_id) + QStringLiteral(")\n");
}

// Both sides must lie in 1..max inclusive: with a maximum of 1600, widths 1 and 1600 pass while 0
// and 1601 fail.
bool new_image_size_ok(int width, int height, int max_width, int max_height)
{
    return width >= 1 && width <= max_width && height >= 1 && height <= max_height;
}

// Returns the first line of a server-list reply, trimmed, when it is a usable server address;
// every failure gives an empty string, which the caller reports as the server not running.
QString server_list_entry(const QByteArray& reply_head)
{
    const qsizetype nl = reply_head.indexOf('\n');
    // Bytes are read as Latin-1, and a reply without a newline is taken whole as the line.
    const QString line = QString::fromLatin1(nl < 0 ? reply_head : reply_head.left(nl)).trimmed();
    if (line.isEmpty() || line.size() > 256)
        return QString();
    const auto server = proto::parse_server_input(line);
    // The parsed entry needs a host and a port in 1..65535; the line itself, not the parsed parts,
    // is returned for the login page's server field.
    if (!server || server->host.isEmpty() || server->port < 1 || server->port > 65535)
        return QString();
    return line;
}

// ---------------------------------------------------------------- NewImageDialog

NewImageDialog::NewImageDialog(int w0, int h0, int wm, int hm)
{
    const bool ja = japanese_text();
    width_edit = edit(QStringLiteral("width"));
    height_edit = edit(QStringLiteral("height"));
    name_edit = edit(QStringLiteral("name"));
    // The first values are the last size clamped to the server's limits: a remembered width of
    // 2000 with a maximum of 1600 shows 1600.
    width_edit->setText(QString::number(std::min(w0, wm)));
    height_edit->setText(QString::number(std::min(h0, hm)));
    width_edit->setMaximumSize(300, 200);
    height_edit->setMaximumSize(300, 200);
    // The labels state each maximum, the same bounds request_new_image checks after the dialog
    // closes.
    const QString wl = (ja ? QStringLiteral("幅 (最大 ") : QStringLiteral("width (max ")) + QString::number(wm) + ")";
    const QString hl =
        (ja ? QStringLiteral("高さ (最大 ") : QStringLiteral("height (max ")) + QString::number(hm) + ")";
    set_layout(item(
        vbox({item::from_widget(label(ja ? QStringLiteral("名前") : QStringLiteral("name"))),
              item::from_widget(name_edit), stretch(2), item::from_widget(label(wl)), item::from_widget(width_edit),
              item::from_widget(label(hl)), item::from_widget(height_edit), stretch(10),
              hbox({stretch(10), item::from_widget(ok_button()), item::from_widget(cancel_button())})})));
}

// ---------------------------------------------------------------- ZelkChat

ZelkChat::ZelkChat(QWidget* parent, Qt::WindowFlags flags) : ZelkBase(parent, flags)
{
    {
        // Only the server-list address is read this early; every other setting waits for
        // load_settings, which needs the client and the docks made below.
        NSettings s{QString()};
        server_list_url = s.value(QStringLiteral("ZelkChat/server_list_url")).toString();
    }
    // The client is deleted by hand in the destructor, after the tabs and the queued views.
    m_client = new c_chat_client(g_chat_app, this);

    // The form part.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZelkChatClass"));
    resize(600, 400);
    menuBar()->setObjectName(QStringLiteral("menuBar"));
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("mainToolBar"));
    addToolBar(Qt::TopToolBarArea, bar);
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    m_title = QCoreApplication::translate("ZelkChatClass", "ZelkChat");
    setWindowTitle(m_title);

    // The login page is shown first, the wait page while a connection starts, and the chat page
    // once the login is accepted; the client callbacks below switch between them.
    login_page = new LoginPanel(this);
    wait_page = new WaitPanel(this);
    chat_page = new ChatPanel(this);
    stack = new QStackedWidget;
    stack->addWidget(login_page);
    stack->addWidget(wait_page);
    stack->addWidget(chat_page);

    // Without a chat model the user and image docks are made without content.
    if (g_chat_app) {
        user_view = new QTableView;
        user_view->setModel(&g_chat_app->login_user_model);
        user_view->verticalHeader()->hide();
        image_view = new QListView;
        image_view->setModel(&g_chat_app->image_model);
        connect(image_view, &QListView::clicked, this, &ZelkChat::image_list_clicked);
    }
    // Every extra dock gets an object name, which Qt's saveState and restoreState use to match
    // docks when the layout is stored and restored.
    auto make_dock = [this](const char* name, const char* en, const char* ja, QWidget* content) {
        auto* d = new QDockWidget(ui_text(en, ja), this);
        d->setObjectName(QString::fromLatin1(name));
        addDockWidget(Qt::RightDockWidgetArea, d);
        allow_left_right(d);
        if (content)
            d->setWidget(content);
        return d;
    };
    user_dock = make_dock("user_list", "user", "参加者", user_view);
    image_dock = make_dock("image_list", "image", "画像", image_view);
    setCentralWidget(stack);

    // The client asks the window for the login name, and loads and stores passes per server name
    // under keys built from m_endpoint, the endpoint last parsed from the login page.
    m_client->login_name = [this] { return login_page->name_edit->text(); };
    m_client->load_pass = [this](const QString& server) { return passes.load(pass_key(m_endpoint, server)); };
    m_client->store_pass = [this](const QString& server, const QString& pass) {
        passes.store(pass_key(m_endpoint, server), pass);
    };
    link_label = new QLabel(ui_text("not connected to the server: the connection was lost",
                                    "サーバーに接続していません (接続が切れました)"));
    link_label->setObjectName(QStringLiteral("link_label"));
    // Permanent: the status line's passing messages do not cover it.
    statusBar()->addPermanentWidget(link_label);
    link_label->hide();
    m_client->set_title = [this](const QString& t) {
        m_title = t;
        show_title();
    };
    m_client->tab_opened = [this](c_chat_tab* tab) { tab_opened(tab); };
    m_client->tab_released = [this](c_chat_tab* tab) { tab_released(tab); };
    m_client->connected = [this] {
        connection_lost = false; // a new link: its loss is told again
    };
    // An accepted login clears the link-down marks and shows the chat page.
    m_client->login_accepted = [this] {
        show_link_down(false);
        stack->setCurrentWidget(chat_page);
    };
    // A lost link only marks the title and status line; a failed login goes back to the login
    // page.
    m_client->link_lost = [this] { show_link_down(true); };
    m_client->login_failed = [this] { stack->setCurrentWidget(login_page); };
    // Errors go through socket_error_box, which tells a lost link once; notices are only deferred
    // and queued.
    m_client->message_box = [this](const QString& title, const QString& body) { socket_error_box(title, body); };
    m_client->notice_box = [this](const QString& title, const QString& body) {
        // Boxes run their own event loop: never inside the reader or a tick.
        QTimer::singleShot(0, this, [this, title, body] { show_box_when_free(title, body); });
    };

    create_menus();

    // The timers start here, but their slots run only once the event loop turns, after the
    // constructor has finished.
    tick_timer = new QTimer(this);
    tick_timer->start(tick_ms);
    slow_timer = new QTimer(this);
    slow_timer->start(slow_ms);
    poll_timer = new QTimer(this);
    poll_timer->start(poll_ms);
    connect(tick_timer, &QTimer::timeout, this, &ZelkChat::timeout);
    connect(slow_timer, &QTimer::timeout, this, &ZelkChat::timeout2);
    connect(poll_timer, &QTimer::timeout, this, &ZelkChat::timeout3);

    // Last, so the docks, menus and client all exist when the saved state and values are applied.
    load_settings();
}

ZelkChat::~ZelkChat()
{
    // Settings are saved first, while the window, its docks and the client all still exist.
    run_guarded("save settings", [this] { save_settings(); });
    // The shared app model is told there is no current view before any view is deleted.
    if (g_app_model)
        g_app_model->set_current_view(nullptr);
    // Tabs first (their views go before the images), then the core.
    if (chat_page) {
        // Tabs are taken from index 0 until none are left; each ImageWidget is detached before it
        // is deleted, and a page of any other kind is only removed.
        while (chat_page->tabs->count() > 0) {
            auto* tab = qobject_cast<ImageWidget*>(chat_page->tabs->widget(0));
            chat_page->tabs->removeTab(0);
            if (tab) {
                tab->detach();
                delete tab;
            }
        }
    }
    // Views handed to queue_view_deletion that were never released go now, each view before its
    // host.
    for (auto& [tab, dead] : m_dead_views) {
        dead.view.reset();
        delete dead.host.data();
    }
    m_dead_views.clear();
    // The client goes last, after everything that could still call into it.
    delete m_client;
    m_client = nullptr;
}

ImageWidget* ZelkChat::current_image_widget() const
{
    // Null when there is no chat page or no tab, or when the current page is not an ImageWidget.
    return chat_page ? qobject_cast<ImageWidget*>(chat_page->tabs->currentWidget()) : nullptr;
}

c_chat_image* ZelkChat::current_image() const
{
    ImageWidget* w = current_image_widget();
    return w ? w->image : nullptr;
}

// ---------------------------------------------------------------- menus

void ZelkChat::create_menus()
{
    // Key actions are added first, so the talk-key loop at the end also strips C from them.
    add_key_actions();

    // Each entry gets its text from ui_text and is connected by new_action to an old-style slot
    // signature.
    auto add = [this](QMenu* menu, const char* en, const char* ja, const char* slot) {
        QAction* a = new_action(ui_text(en, ja), slot);
        menu->addAction(a);
        return a;
    };

    file_qmenu = add_menu("&file", "ファイル(&F)");
    new_image_action = add(file_qmenu, "new image", "新規イメージ", SLOT(new_image()));
    new_image1_action = add(file_qmenu, "new image with background and foreground", "新規イメージ 前景、背景付き",
                            SLOT(new_image_type1()));
    file_qmenu->addSeparator();
    save_image_action = add(file_qmenu, "save image", "画像を保存", SLOT(save_image()));
    save_my_image_action = add(file_qmenu, "save my image", "自分の画像を保存", SLOT(save_my_image()));
    save_image_log_action = add(file_qmenu, "save image log", "画像のログを保存", SLOT(save_image_log()));
    file_qmenu->addSeparator();
    clear_image_action = add(file_qmenu, "clear image", "画像消去", SLOT(clear_image()));
    // The file menu's entries are enabled each time it opens, from the login state and the current
    // tab.
    connect(file_qmenu, &QMenu::aboutToShow, this, &ZelkChat::file_menu_show);
    connect(file_qmenu, &QMenu::aboutToHide, this, &ZelkChat::file_menu_hide);

    add_cmd_menu(nullptr, "&edit", "編集(&E)", {cmd::undo, cmd::redo});
    add_cmd_menu(nullptr, "&layer", "ﾚｲﾔｰ(&L)",
                 {cmd::new_layer, cmd::new_folder, cmd::duplicate_layer, cmd::delete_layer, ZelkMenu::separator,
                  cmd::merge_down});
    add_cmd_menu(nullptr, "&select", "選択範囲(&S)", {cmd::select_all, cmd::deselect});
    add_cmd_menu(nullptr, "&view", "ビュー(&V)",
                 {cmd::zoom_in, cmd::zoom_out, cmd::zoom_100, cmd::fit_upright, cmd::fit, cmd::reset_rotation,
                  ZelkMenu::separator, cmd::flip_h, cmd::flip_v});

    window_qmenu = add_menu("&window", "ウィンドウ(&W)");
    // Docks and tool bars that were never made are null and get no entry.
    for (NDockWidget* d :
         {color_dock, color_list_dock, swatch_dock, brush_dock, brush_mix_dock, brush_rot_dock, brush_prs_dock,
          brush_prs_curve_dock, brush_ex_dock, brush_set_dock, layer_dock, navi_dock, tool_box_dock})
        if (d)
            window_qmenu->addAction(d->toggle_action);
    window_qmenu->addSeparator();
    user_dock_action = add(window_qmenu, "user", "ユーザー", SLOT(show_user_panel()));
    image_dock_action = add(window_qmenu, "image", "画像", SLOT(show_image_panel()));
    // The user and image entries are checkable and follow their docks' visibility;
    // window_menu_show sets the checks again each time the menu opens.
    for (auto [dock, action] : {std::pair{user_dock, user_dock_action}, std::pair{image_dock, image_dock_action}}) {
        action->setCheckable(true);
        follow_dock_visibility(dock, action);
    }
    window_qmenu->addSeparator();
    for (NToolBar* t : {main_tool_bar, tool_box_tool_bar})
        if (t)
            window_qmenu->addAction(t->toggle_action);
    connect(window_qmenu, &QMenu::aboutToShow, this, &ZelkChat::window_menu_show);

    add_cmd_menu(nullptr, "&tool", "ツール(&T)",
                 {cmd::hand_tool, cmd::rotate_tool, cmd::brush_tool, cmd::eraser_tool, cmd::sel_brush_tool,
                  cmd::sel_eraser_tool, cmd::spuit_display, cmd::spuit_layer});
    add_cmd_menu(nullptr, "&color", "色(&C)", {cmd::link_color, cmd::link_h, cmd::link_s, cmd::link_v});
    add_cmd_menu(nullptr, "&brush", "ブラシ(&B)", {cmd::paste_brush});

    QMenu* config = add_menu("&config", "設定(&C)");
    add(config, "chat edit font", "チャットエディト フォント", SLOT(config_chat_edit_font()));
    {
        auto* m = new ZelkMenu;
        // Parented to the window, so it lives as long as the menu it fills.
        m->setParent(this);
        m->set_menu(config);
        m->add_cmd(cmd::skip_erased);
    }

    QMenu* help = add_menu("&help", "ヘルプ(&H)");
    add(help, "about Qt", "Qtについて", SLOT(about_qt()));
    add(help, "about ZelkChat", "ZelkChatについて", SLOT(about()));

    // The talk key. The selection brush's default key is the same "C"; two
    // actions with one shortcut would both stay silent, so in this window the
    // talk action keeps the key and every other action gives it up.
    talk_action = new_action(ui_text("set focus chat edit", "話す"), SLOT(focus_chat_edit()));
    const QKeySequence talk_key(Qt::Key_C);
    talk_action->setShortcut(talk_key);
    addAction(talk_action);
    // Every action in the window's tree, menu actions included, loses C from its shortcut list; an
    // action that had other keys keeps them.
    for (QAction* a : findChildren<QAction*>()) {
        if (a == talk_action)
            continue;
        QList<QKeySequence> keys = a->shortcuts();
        if (keys.removeAll(talk_key) > 0)
            a->setShortcuts(keys);
    }
}

void ZelkChat::file_menu_show()
{
    // New images need a login, saving needs a current image, and the log entry is always on.
    const bool in = m_client->logged_in;
    const bool image = current_image() != nullptr;
    new_image_action->setEnabled(in);
    new_image1_action->setEnabled(in);
    save_image_action->setEnabled(image);
    save_my_image_action->setEnabled(image);
    // Clearing is a paint command: like the others, refused while the image's
    // history replays, so the entry is not offered then.
    const c_pic* pic = image ? current_pic() : nullptr;
    const c_paint_mgr* mgr = pic ? pic->paint_mgr() : nullptr;
    clear_image_action->setEnabled(mgr && !mgr->held());
    save_image_log_action->setEnabled(true);
}

// Nothing changes when the menu closes.
void ZelkChat::file_menu_hide() {}

void ZelkChat::window_menu_show()
{
    // The checks are read from the docks' visibility each time the menu opens.
    update_dock_actions();
    user_dock_action->setChecked(user_dock->isVisible());
    image_dock_action->setChecked(image_dock->isVisible());
}

// Each entry toggles its dock.
void ZelkChat::show_user_panel() { toggle_dock(user_dock); }

void ZelkChat::show_image_panel() { toggle_dock(image_dock); }

void ZelkChat::about_qt() { QApplication::aboutQt(); }

void ZelkChat::about()
{
    // The version shown is the protocol version.
    QMessageBox::about(
        this, QStringLiteral("ZelkChat"),
        QStringLiteral("ZelkChat version %1\nmade by the ZelkChat project").arg(proto::protocol_version));
}

void ZelkChat::focus_chat_edit()
{
    // C puts the focus in the current tab's chat input; with no tab or no input it does nothing.
    if (ImageWidget* w = current_image_widget())
        if (w->input)
            w->input->setFocus();
}

// ---------------------------------------------------------------- image actions

bool ZelkChat::request_new_image(const QString& width, const QString& height, const QString& name, int type)
{
    // Both fields are trimmed before conversion, and the size is checked against the client's
    // current limits before anything is sent.
    const int w = proto::to_int(width.trimmed());
    const int h = proto::to_int(height.trimmed());
    if (!new_image_size_ok(w, h, m_client->max_image_width, m_client->max_image_height)) {
        show_chat_box(ui_text("error", "エラー"),
                      ui_text("image size error", "画像の大きさを指定しなおしてください。"));
        return false;
    }
    QString why;
    // The client may still refuse, and then its reason is shown in the box.
    if (!m_client->request_new_image(w, h, name, type, &why)) {
        show_chat_box(ui_text("error", "エラー"), why);
        return false;
    }
    // Only a request the client took becomes the next dialog's default size.
    init_width = w;
    init_height = h;
    return true;
}

void ZelkChat::request_new_image_dialog(int type)
{
    run_guarded("new image", [&] {
        // The dialog starts from the last accepted size; a cancel leaves everything as it was.
        NewImageDialog dialog(init_width, init_height, m_client->max_image_width, m_client->max_image_height);
        if (dialog.exec() != QDialog::Accepted)
            return;
        request_new_image(dialog.width_edit->text(), dialog.height_edit->text(), dialog.name_edit->text(), type);
    });
}

// The two entries differ only in the image type passed to the client.
void ZelkChat::new_image() { request_new_image_dialog(proto::image_five_layers); }

void ZelkChat::new_image_type1() { request_new_image_dialog(proto::image_small_folders); }

QString ZelkChat::ask_file(const QString& caption, const QString& filter)
{
    return zk::current_dialogs().file_name(zk::file_question::save, caption, filter);
}

void ZelkChat::save_picture(bool own)
{
    // own chooses both the save scope and the caption.
    const auto scope = own ? c_chat_client::save_scope::own_picture : c_chat_client::save_scope::all_users;
    run_guarded(own ? "save my image" : "save image", [&] {
        // The pause object lives for the whole save, file dialog included, and ends when the
        // lambda returns.
        c_chat_client::replay_pause pause(*m_client);
        c_chat_image* image = current_image();
        // Nothing is saved for an image without its own picture.
        if (!image || !image->own_pic())
            return;
        const QString caption =
            own ? ui_text("save my image", "自分の画像を保存") : ui_text("save image", "画像を保存");
        const QString path = ask_file(caption, QStringLiteral("psd (*.psd)"));
        if (path.isEmpty())
            return;
        QString why;
        if (!m_client->save_image(path, image, &why, scope))
            show_chat_box(ui_text("error", "エラー"), why);
        else if (const QString note = m_client->unreplayed_note(image); !note.isEmpty())
            show_chat_box(caption, note);
    });
}

void ZelkChat::save_image() { save_picture(false); }

void ZelkChat::save_my_image() { save_picture(true); }

void ZelkChat::save_image_log()
{
    run_guarded("save image log", [&] {
        const QString path = ask_file(ui_text("save image log", "画像のログを保存"), tr("log (*.zclog)"));
        if (path.isEmpty())
            return;
        c_chat_image* image = current_image();
        if (!image)
            return;
        QString why;
        // The client reports failures as text, shown in a box.
        if (!m_client->write_image_log(path, image, &why))
            show_chat_box(ui_text("error", "エラー"), why);
    });
}

void ZelkChat::clear_image()
{
    run_guarded("clear image", [&] {
        c_pic* pic = current_pic();
        c_paint_mgr* mgr = pic ? pic->paint_mgr() : nullptr;
        // A picture without a paint manager is left alone.
        if (mgr)
            mgr->exec_special(pc_clear_image);
    });
}

void ZelkChat::config_chat_edit_font()
{
    run_guarded("chat font", [&] {
        bool ok = false;
        // A cancelled dialog changes nothing; a chosen font is kept as text for save_settings and
        // applied now only to the current tab's chat log.
        const QFont font = QFontDialog::getFont(&ok, nullptr);
        if (!ok)
            return;
        chat_font = font.toString();
        if (ImageWidget* w = current_image_widget())
            if (w->chat_log)
                w->chat_log->setFont(font);
    });
}

// ---------------------------------------------------------------- connection

void ZelkChat::login_btn_clicked()
{
    run_guarded("connect", [&] {
        // Line breaks are removed from the name before its length is checked.
        const QString name = proto::no_line_breaks(login_page->name_edit->text());
        if (!proto::login_name_fits(name)) {
            // A server drops a longer name without a word: say it here.
            show_chat_box(ui_text("error", "エラー"),
                          ui_text("the user name is too long: at most %1 characters, \":\" counting as two",
                                  "ユーザー名が長すぎます。%1 文字までにしてください (\":\" は 2 文字と数えます)。")
                              .arg(proto::max_name_length));
            return;
        }
        // When the server text does not parse, m_endpoint keeps its earlier value and the client
        // is still asked to connect with the raw text.
        const QString text = login_page->server_edit->text();
        // The pass this server hands out is kept for the endpoint asked for here.
        if (const auto server = proto::parse_server_input(text))
            m_endpoint = server->host + QLatin1Char(':') + QString::number(server->port);
        // Only a started connection moves to the wait page; any other result leaves the login page
        // showing.
        if (m_client->connect_to(text) != c_chat_client::connect_result::started)
            return;
        wait_page->set_server(m_endpoint);
        stack->setCurrentWidget(wait_page);
    });
}

void ZelkChat::cancel_login_clicked()
{
    run_guarded("cancel login", [&] { m_client->cancel_login(); });
}

void ZelkChat::login_zelk_btn_clicked()
{
    run_guarded("server list", [&] {
        // Only an http or https address from the settings is fetched; anything else makes the
        // button do nothing.
        const QUrl url(server_list_url);
        if (server_list_url.isEmpty() || !url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return;
        // One network manager is made on first use and reused; its finished signal hands every
        // reply to download_server_txt_finished.
        if (!m_net) {
            m_net = new QNetworkAccessManager(this);
            connect(m_net, &QNetworkAccessManager::finished, this, &ZelkChat::download_server_txt_finished);
        }
        QNetworkRequest request(url);
        // Redirects are refused, so only the configured address can answer.
        request.setMaximumRedirectsAllowed(0);
        QNetworkReply* reply = m_net->get(request);
        // A list longer than one short line is no server list.
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > server_list_limit)
                reply->abort();
        });
    });
}

void ZelkChat::download_server_txt_finished(QNetworkReply* reply)
{
    run_guarded("server list", [&] {
        // The reply is released later whatever happens below.
        reply->deleteLater();
        QString line;
        if (reply->error() == QNetworkReply::NoError)
            line = server_list_entry(reply->read(server_list_limit));
        if (line.isEmpty()) {
            show_chat_box(ui_text("error", "エラー"), ui_text("server isn't running", "サーバーは停止中です"));
            return;
        }
        // A usable entry fills the server field and logs in as if the connect button were pressed,
        // with the name already on the login page.
        login_page->server_edit->setText(line);
        login_btn_clicked();
    });
}

void ZelkChat::show_title()
{
    // The title keeps saying the link is down while the core's progress and
    // send counts change it: a box alone is gone at the first Return.
    setWindowTitle(m_link_down ? ui_text("[not connected] ", "[未接続] ") + m_title : m_title);
}

void ZelkChat::show_link_down(bool down)
{
    // The status-line label and the title prefix are always switched together.
    m_link_down = down;
    link_label->setVisible(down);
    show_title();
}

void ZelkChat::socket_error_box(const QString& title, const QString& body)
{
    // Boxes run their own event loop: never inside the reader or a tick.
    const bool was_connected = stack->currentWidget() == chat_page;
    QTimer::singleShot(0, this, [this, title, body, was_connected] {
        if (was_connected) {
            // A lost link is told once; what was painted and typed stays, and can be saved.
            if (connection_lost)
                return;
            connection_lost = true;
        }
        show_box_when_free(title, body);
    });
}

void ZelkChat::show_box_when_free(const QString& title, const QString& body)
{
    // The drain starts only when the queue was empty, because a non-empty queue already has a box
    // open or a retry pending.
    m_waiting_boxes.emplace_back(title, body);
    if (m_waiting_boxes.size() == 1)
        show_waiting_boxes();
}

void ZelkChat::show_waiting_boxes()
{
    // One box at a time: a box that comes while another is open waits for it
    // instead of being held back for good, and the boxes that wait keep their
    // order (a refusal is told before the lost link that follows it).
    while (!m_waiting_boxes.empty()) {
        // While another single box is open or a tick is running, the whole queue waits and tries
        // again after box_retry_ms.
        if (single_box_open() || tick_scope::active()) {
            QTimer::singleShot(box_retry_ms, this, [this] { run_guarded("boxes", [this] { show_waiting_boxes(); }); });
            return;
        }
        // Stays first while it is open, so that one coming meanwhile waits
        // behind it. A box that fails to show is left out, never left first:
        // the ones behind it would wait for good.
        const auto [title, body] = m_waiting_boxes.front();
        run_guarded("box", [&] { show_chat_box(title, body); });
        m_waiting_boxes.pop_front();
    }
}

// ---------------------------------------------------------------- tabs

void ZelkChat::image_list_clicked(const QModelIndex& index)
{
    run_guarded("image list", [&] {
        if (!index.isValid() || !g_chat_app)
            return;
        const int row = index.row();
        // The row must lie inside g_chat_app->images, so a click on a stale index is ignored.
        if (row < 0 || row >= int(g_chat_app->images.size()))
            return;
        m_client->open_image(g_chat_app->images[size_t(row)].get());
    });
}

void ZelkChat::tab_opened(c_chat_tab* tab)
{
    // Nothing of the image is asked for or replayed before its movie box is
    // answered: a chosen movie records the whole history.
    tab->start_later = true;
    // The widget is added as a tab and then queued for its recorder.
    auto* w = new ImageWidget(this, tab);
    // A peer's name is plain text: "&" would make a mnemonic.
    chat_page->tabs->addTab(w, proto::shown_text(tab->image()->name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_recorder_queue.push_back(w);
    // The movie-file dialog runs its own event loop: not inside the reader.
    QTimer::singleShot(0, this, &ZelkChat::start_recorders);
}

void ZelkChat::start_recorders()
{
    // Stops a nested run: a tab opened while a recorder dialog is up only joins the queue, and the
    // running loop takes it next.
    if (m_recorder_dialog_open)
        return;
    m_recorder_dialog_open = true;
    run_guarded("recorder", [&] {
        while (!m_recorder_queue.empty()) {
            // The front leaves the queue before its recorder starts, and a widget deleted while it
            // waited reads as null and is skipped.
            QPointer<ImageWidget> w = m_recorder_queue.front();
            m_recorder_queue.erase(m_recorder_queue.begin());
            if (w)
                w->start_recorder();
        }
    });
    // Cleared after the guarded run, so tabs opened later start their recorders again.
    m_recorder_dialog_open = false;
}

void ZelkChat::queue_view_deletion(c_chat_tab* tab, c_chat_canvas* view, CCanvasHost* host)
{
    // Holds a tab's view and host until tab_released or the destructor; a second call for the same
    // tab replaces the held view and host.
    dead_view& d = m_dead_views[tab];
    d.view.reset(view);
    d.host = host;
}

void ZelkChat::tab_released(c_chat_tab* tab)
{
    const auto it = m_dead_views.find(tab);
    // Tabs with no queued view are ignored.
    if (it == m_dead_views.end())
        return;
    // The view first: it observes the pictures that the release deletes.
    it->second.view.reset();
    delete it->second.host.data();
    m_dead_views.erase(it);
}

// ---------------------------------------------------------------- timers

void ZelkChat::set_cursor()
{
    ImageWidget* w = current_image_widget();
    // No cursor is set without a current canvas or the app model.
    if (!w || !w->canvas || !g_app_model)
        return;
    // While the image's history replays the canvas takes no painting: it shows so.
    const bool busy = w->tab && w->tab->busy();
    // busy_cursor shares cursor_tool with the tool numbers, so SetCursor runs only when the busy
    // state or the effective tool changes.
    const int tool = busy ? ImageWidget::busy_cursor : app_effective_tool();
    if (tool == w->cursor_tool)
        return;
    w->canvas->SetCursor(busy ? QCursor(Qt::BusyCursor) : g_app_model->tool_cursor(tool));
    w->cursor_tool = tool;
}

void ZelkChat::timeout()
{
    // Sending, replay and reading come first and in a guard of their own: a
    // redraw that fails (a display short of memory) never holds them up.
    bool stroke = true;
    run_tick("tick cursor", [&] { set_cursor(); });
    run_tick("tick", [&] {
        stroke = m_client->stroke_open();
        if (!stroke)
            m_client->tick();
    });
    if (stroke)
        return;
    run_tick("tick redraw", [&] {
        // The redraw may work until canvas_slice milliseconds from now; done reports whether it
        // finished, and finish_tick gets the same deadline.
        const uint32_t deadline = zk::now_ms() + canvas_slice;
        bool done = true;
        ImageWidget* w = current_image_widget();
        if (w && w->canvas)
            w->canvas->step_redraw(deadline, &done);
        c_chat_image* image = current_image();
        // The own picture and the canvas are passed as null when no tab is open.
        finish_tick(deadline, done, image ? image->own_pic() : nullptr, w ? w->canvas : nullptr);
    });
}

void ZelkChat::timeout2()
{
    // Same rule as timeout: while a stroke is open the slow tick, the passes and the panels all
    // wait.
    bool stroke = true;
    run_tick("tick2", [&] {
        stroke = m_client->stroke_open();
        if (!stroke)
            m_client->slow_tick();
    });
    if (stroke)
        return;
    run_tick("tick2 passes", [&] { passes.tick(); });
    run_tick("tick2 panels", [&] { app_notify_timer2(); });
}

void ZelkChat::timeout3()
{
    // Polling runs every poll_ms even during a stroke.
    run_tick("poll", [&] { m_client->poll(); });
}

// Every key press and release recomputes the cursor, and set_cursor returns early when nothing
// changed.
void ZelkChat::keyPressEvent(QKeyEvent*) { set_cursor(); }

void ZelkChat::keyReleaseEvent(QKeyEvent*) { set_cursor(); }

// ---------------------------------------------------------------- settings

void ZelkChat::load_settings()
{
    NSettings s{QString()};
    // The image list in front: it opens the shared images; the navigator joins
    // the two lists, so the layer list keeps room for its rows.
    apply_first_start_layout({image_dock, user_dock, navi_dock});
    // Geometry and dock state are restored after the first-start layout, so a saved state
    // overrides it.
    restore_geometry(s.value(QStringLiteral("ZelkChat/geometry")).toByteArray());
    restoreState(s.value(QStringLiteral("ZelkChat/windowState")).toByteArray(), 0);
    // Each number is read with int_value, with its current or built-in value as default and its
    // allowed range: port 1..65535, sizes 1..proto::max_image_side.
    m_client->port = s.int_value(QStringLiteral("ZelkChat/port"), m_client->port, 1, 65535);
    m_client->user_name = s.value(QStringLiteral("ZelkChat/user_name"), QStringLiteral("guest")).toString();
    init_width = s.int_value(QStringLiteral("ZelkChat/init_width"), init_width, 1, proto::max_image_side);
    init_height = s.int_value(QStringLiteral("ZelkChat/init_height"), init_height, 1, proto::max_image_side);
    chat_font = s.value(QStringLiteral("ZelkChat/chat_edit_font"), chat_font).toString();
    // The bound of what all pictures' tiles and the own pictures' display
    // images may hold (MiB); the default comes
    // from the machine. Read only: the file holds it when the user wrote it.
    const int default_mb = int(picture_memory_default_limit() >> 20);
    const int memory_mb =
        s.int_value(QStringLiteral("ZelkChat/picture_memory_mb"), default_mb, int(picture_memory_min >> 20), 1 << 20);
    set_picture_memory_limit(std::size_t(memory_mb) << 20);
    // The app model reads its own settings from the same object.
    if (g_app_model)
        g_app_model->load_settings(s);
    // The server field gets its default, and the name field the saved user name, "guest" when none
    // was saved.
    login_page->set_default_server();
    login_page->name_edit->setText(m_client->user_name);
}

void ZelkChat::save_settings()
{
    passes.flush(); // before the settings are read below, so they hold the passes
    NSettings s{QString()};
    // Only the window's own values are written; picture_memory_mb and server_list_url are read but
    // never written here.
    s.setValue(QStringLiteral("ZelkChat/geometry"), saveGeometry());
    s.setValue(QStringLiteral("ZelkChat/windowState"), saveState(0));
    s.setValue(QStringLiteral("ZelkChat/port"), m_client->port);
    s.setValue(QStringLiteral("ZelkChat/user_name"), m_client->user_name);
    s.setValue(QStringLiteral("ZelkChat/init_width"), init_width);
    s.setValue(QStringLiteral("ZelkChat/init_height"), init_height);
    s.setValue(QStringLiteral("ZelkChat/chat_edit_font"), chat_font);
    if (g_app_model)
        g_app_model->save_settings(s);
}
