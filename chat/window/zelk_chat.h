#pragma once
// ZelkChat: the main window of the painting chat. It is the main-window base
// (tool bars, fourteen docks) plus a stack of the login page and the chat page
// (one tab per open shared image), the user and image docks, the menus, and the
// three timers that drive the chat client core (c_chat_client) on the GUI thread.
// The window is thin: connecting, reading, sending, replay and saving are the
// core's; the window supplies the widgets, the dialogs and the boxes.
//
// What holds:
// - The 50 ms tick updates the canvas cursor first; while a stroke is open on
//   the current image's own picture it does nothing more. The 150 ms poll and the
//   1000 ms tick do nothing then. Otherwise the core's tick (sending, replay,
//   reading) runs before the redraw, each in a guard of its own: a redraw that
//   fails never stops replay, reading or the user's own sending. A display that
//   cannot compose a tile for want of memory shows it as it was (told once).
// - A closed tab leaves the chat page at once; its canvas view is deleted and its
//   image released at the next tick that passes the stroke guard, the view first.
// - The movie-file dialog that every opened tab shows never runs inside the
//   socket reader or a tick: it is put off to the event loop and shown one at a time.
//   The tab's replay starts once its dialog is answered, so the movie gets it all.
// - While the current image's history replays, its canvas shows a busy cursor
//   (the own picture refuses the local user's painting meanwhile).
// - From the login until the server takes it, the window shows which server it
//   waits for, with a button that gives up; a login that fails, times out or is
//   given up returns to the login page.
// - A lost connection is reported once per connection, in words with the
//   socket's reason; pictures and unsent lines stay, and the images can still
//   be saved. From the loss until the next login the title and the status
//   line say that the link is down, whatever boxes were dismissed. A box that
//   comes while another is open waits for it. A login that times out or a user
//   name too long to travel is told, on the login page.
// - Network text (names, chat lines, server names) is shown as plain text.
// - Stored passes are keyed by the endpoint connected to and the server's name.
// - The talk key "C" belongs to the talk action: other window actions that carry
//   it (the selection brush's default key) lose it in this window.
// - Message boxes and file dialogs go through zk::current_dialogs(); tests replace it.
#include <QAbstractSocket>
#include <QByteArray>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "chat/window/pass_store.h"
#include "ui/zelk_base.h"

class QAction;
class QLabel;
class QSettings;
class QListView;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QStackedWidget;
class QTableView;
class QTimer;
class ZelkMenu;
class c_chat_client;
class c_chat_image;
class c_chat_tab;
class c_chat_canvas;
class LoginPanel;
class WaitPanel;
class ChatPanel;
class ImageWidget;

// Every message box of the chat window: title and text, with an OK button.
void show_chat_box(const QString& title, const QString& text);

// The settings key of the pass a server gave: the endpoint connected to
// ("host:port") and the server's name, so no server can read another's pass.
QString pass_key(const QString& endpoint, const QString& server_name);
// Stores a server's pass under its key. The settings keep the passes of the
// max_stored_passes servers stored last: a server that greets with ever new
// names cannot grow the file. Passes stored before the order was kept are the
// first to go.
inline constexpr int max_stored_passes = 32;
void remember_pass(QSettings& s, const QString& key, const QString& pass);

// The line of the painter report: user name, " (", id, ")" and "\n".
QString painter_line(const QString& user_name, int user_id);

// The new-image request's size check: 1 ..= the server's largest size.
bool new_image_size_ok(int width, int height, int max_width, int max_height);

// The server list's first line, when it is a server text or a connection code
// the client can connect with; empty otherwise.
QString server_list_entry(const QByteArray& reply_head);

// The size and name dialog of a new shared image.
class NewImageDialog : public CLayoutDialog {
    Q_OBJECT
public:
    NewImageDialog(int width, int height, int max_width, int max_height);

    QLineEdit* width_edit = nullptr;
    QLineEdit* height_edit = nullptr;
    QLineEdit* name_edit = nullptr;
};

class ZelkChat : public ZelkBase {
    Q_OBJECT
public:
    explicit ZelkChat(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ZelkChat() override;

    c_chat_client* client() const { return m_client; }
    ImageWidget* current_image_widget() const;
    c_chat_image* current_image() const;
    void load_settings();
    void save_settings();
    // Runs the new-image request for the dialog's values (a proto::image_type); false and
    // the error box when the size is out of range.
    bool request_new_image(const QString& width, const QString& height, const QString& name, int type);
    // Asks for a file and saves the current image's PSD into it: every
    // user's layers, or the own picture alone.
    void save_picture(bool own);
    // The tab was closed: the view goes at the next tick, before its image.
    void queue_view_deletion(c_chat_tab* tab, c_chat_canvas* view, CCanvasHost* host);
    // Tabs waiting for their movie-file dialog.
    int pending_recorders() const { return int(m_recorder_queue.size()); }

    // Settings.
    QString chat_font;
    int init_width = 1000;
    int init_height = 1000;
    QString server_list_url; // "ZelkChat/server_list_url"; empty hides the button
    c_pass_store passes;

    // Widgets.
    QStackedWidget* stack = nullptr;
    LoginPanel* login_page = nullptr;
    WaitPanel* wait_page = nullptr;
    ChatPanel* chat_page = nullptr;
    QDockWidget* image_dock = nullptr;
    QDockWidget* user_dock = nullptr;
    QListView* image_view = nullptr;
    QTableView* user_view = nullptr;
    QAction* new_image_action = nullptr;
    QAction* new_image1_action = nullptr;
    QAction* save_image_action = nullptr;
    QAction* save_my_image_action = nullptr;
    QAction* save_image_log_action = nullptr;
    QAction* clear_image_action = nullptr;
    QAction* image_dock_action = nullptr;
    QAction* user_dock_action = nullptr;
    QAction* talk_action = nullptr;
    QMenu* file_qmenu = nullptr;
    QMenu* window_qmenu = nullptr;
    QTimer* tick_timer = nullptr;
    QTimer* slow_timer = nullptr;
    QTimer* poll_timer = nullptr;
    // In the status line while the link of the last login is down.
    QLabel* link_label = nullptr;
    bool connection_lost = false;

public slots:
    void image_list_clicked(const QModelIndex& index);
    void set_cursor();
    void timeout();
    void timeout2();
    void timeout3();
    void about_qt();
    void about();
    void show_user_panel();
    void show_image_panel();
    void file_menu_show();
    void file_menu_hide();
    void window_menu_show();
    void new_image();
    void new_image_type1();
    void save_image();
    void save_my_image();
    void save_image_log();
    void clear_image();
    void config_chat_edit_font();
    void login_btn_clicked();
    void login_zelk_btn_clicked();
    // Gives up waiting for the server's answer: the login page again.
    void cancel_login_clicked();
    void download_server_txt_finished(QNetworkReply* reply);
    void focus_chat_edit();
    // Shows the movie-file dialogs of opened tabs, one at a time.
    void start_recorders();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void create_menus();
    void request_new_image_dialog(int type);
    void tab_opened(c_chat_tab* tab);
    void tab_released(c_chat_tab* tab);
    void socket_error_box(const QString& title, const QString& text);
    // The core's last title, marked while the link is down.
    void show_title();
    // From a lost link until the next login: the title and the status line say so.
    void show_link_down(bool down);
    // Shows the box now, or once the open box is closed; boxes that wait are
    // shown in the order they came.
    void show_box_when_free(const QString& title, const QString& text);
    void show_waiting_boxes();
    // A save-file dialog held under the replay pause; empty when cancelled.
    QString ask_file(const QString& caption, const QString& filter);

    c_chat_client* m_client = nullptr;
    struct dead_view {
        std::unique_ptr<c_chat_canvas> view;
        QPointer<CCanvasHost> host;
    };
    std::map<c_chat_tab*, dead_view> m_dead_views;
    std::vector<QPointer<ImageWidget>> m_recorder_queue;
    bool m_recorder_dialog_open = false;
    // Boxes to show, oldest first; the first is open or waits for the open box.
    std::deque<std::pair<QString, QString>> m_waiting_boxes;
    QNetworkAccessManager* m_net = nullptr;
    QString m_endpoint; // "host:port" of the connection asked for
    QString m_title;    // as the core set it last
    bool m_link_down = false;
};
