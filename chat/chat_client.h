#pragma once
// The chat client's core: the one connection to the relay server, the protocol
// reader, the open image tabs with their replay, the sending of the local
// user's paint commands and chat lines, and saving a shared image. It owns no
// widget: the chat window drives it from its timers and buttons and hears back
// through the hooks (titles, new tabs, message boxes, the stored passes).
//
// What holds:
// - Reading is bounded: the socket buffers at most socket_buffer_bytes (the
//   server waits for the rest), and every line is capped at max_received_line
//   bytes, whether or not its "\n" has come: an over-long line is dropped up to
//   its "\n" (debug "line too long") and reading goes on. Names are cut to
//   proto::max_name_length.
// - Commands and s-commands are taken only as far as they were asked for (the
//   fetch windows); the server never sends others, so lines beyond are dropped.
//   The next window of an open image is asked for at each count reply and at
//   each command of a window that arrives (proto::next_fetch_window keeps it
//   to fewer than 500 missing), so fetching never waits for the count poll
//   while the count says more is there.
//   A window is asked for only while the image's received but not yet replayed
//   commands take less than max_unreplayed_bytes, and only while all images'
//   received commands take less than max_held_bytes; reaching that is told to
//   the user once. Fetching keeps pace with replay, and a long history still
//   arrives whole.
// - A "new_image" of the local user opens a tab only for a new image that the
//   user asked for (request_new_image), each request once.
// - Dropped lines (not asked for, unknown commands, wrong field counts, unknown
//   images) are traced, at most one trace a second per kind with the number
//   left out since, the received text made safe by proto::trace_text.
// - A line is handled only when its field count is the message table's; numbers
//   that are no numbers read 0; lines for unknown images change nothing.
// - A refusal of a login ("refused", the server's last line before it closes)
//   is shown once per connection through message_box, in place of the box of
//   the closed connection; a refusal before the login was taken speaks of the
//   login, never of drawing that was not kept. A full history refuses what was sent, not the
//   login: it is told once per connection through notice_box, and a close
//   that follows is a lost connection like any other. The box of a connection
//   lost after the login was taken says so in words, with the socket's reason
//   and what the user can do now (the client does not reconnect).
// - From connect_to until the server takes the login ("user_id") the login
//   is waited for: it ends in login_accepted, or in login_failed when it
//   times out (no "user_id" within login_timeout_ms: closed and told), the
//   connection fails or closes, or the user gives up (cancel_login).
// - Every field sent loses its line breaks; ":" is refused in a new image's
//   name; the login name is cut so its field fits what a server takes
//   (proto::login_name_field).
// - Paint lines are sent only while connected, so an unsent line is never
//   counted as sent; the unsent lines of an image go out before its tab is
//   released and when its tab stops being current.
// - An image whose pictures or tab cannot be made for want of memory does
//   not open: the user is told (notice_box) and may open it again later.
// - A tab is started when it opens, or, when the tab_opened hook asks for it
//   (start_later), when the window calls start_tab (after the tab's movie box):
//   before that nothing of the image is asked for or replayed.
// - The history boundary of an image is reset when its tab starts and set by
//   the first count reply that answers a request sent since; a reply with no
//   tab open is recorded too (and reset at the next start). No command is
//   replayed before it is known, so a reopened tab always rebuilds the local
//   user's own earlier drawing; until that history has replayed the local
//   user's painting on the image is refused (c_chat_tab).
// - A tab released while the link is down leaves the image its pictures and
//   replay state, and the next tab goes on from them: nothing shown and no
//   unsent own stroke is lost. A tab started without a link takes every
//   command held as history (no count reply can come). Once the link is down
//   and the lines it delivered are handled, every started tab's history ends
//   with the commands received, whatever count the server had announced: the
//   rest can never come, so the own picture is held only until those have
//   replayed.
// - While a local stroke is open on the current image's own picture, the timer
//   work (sending, polling, replay, releasing closed tabs) waits; the socket's
//   own signal still reads lines into the received lists.
// - Saves go through a temporary file and a rename; a failure is reported and
//   leaves an existing file as it was. Layers lent to the composite PSD are
//   given back on every path.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chat/chat_tab.h"
#include "protocol/image_cmd.h"
#include "platform/flood_trace.h"
#include "protocol/line_buffer.h"

class QDataStream;
class QTcpSocket;
class c_chat_image;
class c_chat_model;

// The sender's merge of five pen-move lines into one code-8 line.
using proto::are_five_pen_moves;
using proto::merge_five_pen_moves;

class c_chat_client : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype max_received_line = proto::max_line_bytes;
    static constexpr qint64 socket_buffer_bytes = 256 * 1024;
    static constexpr uint32_t read_budget_ms = 50;
    // New-image requests waiting for their image; the oldest is forgotten first.
    static constexpr size_t max_new_image_requests = 16;
    // What received commands may take, counted as their text bytes and a share
    // for the record: per image while not replayed, and for all images together.
    // Tests lower them.
    qint64 max_unreplayed_bytes = qint64(32) << 20;
    // A server of this project keeps at most server_history_bytes of commands,
    // users and images, a command counted as 48 bytes and its UTF-8 bytes. This
    // client counts a command at 64 bytes and two per UTF-16 unit of a text it
    // keeps as text, less than twice the server's count of it (a UTF-16 unit
    // is at least one UTF-8 byte): bounded at twice the server's history, a
    // late joiner takes all a server can hold.
    static constexpr qint64 server_history_bytes = qint64(1) << 30;
    static constexpr qint64 held_bound(qint64 server_history) { return 2 * server_history; }
    qint64 max_held_bytes = held_bound(server_history_bytes);
    // A connection that has no "user_id" within this time after it was made is
    // closed and told (login_failed). Tests lower it.
    int login_timeout_ms = 20 * 1000;

    // The model must outlive the client: the client's tabs give their image
    // references back when it goes.
    explicit c_chat_client(c_chat_model* model, QObject* parent = nullptr);
    ~c_chat_client() override;

    c_chat_model* model() const { return m_model; }
    QTcpSocket* socket() const { return m_socket; }

    // --- connection
    enum class connect_result { started, no_server_info, version_error };
    // Parses a server text (or "@" and a connection code) and connects. The
    // message box of a refusal goes through message_box; a host 127.0.0.1
    // sets port whether or not the version fits.
    connect_result connect_to(const QString& server_text);
    // Gives up waiting for the server's answer to the login: the connection is
    // closed and nothing is told (the user asked for it). Nothing when no
    // login is waited for.
    void cancel_login();
    bool awaiting_login() const { return m_awaiting_login; }
    // Whether lines can go out now.
    virtual bool link_up() const;
    // Writes one line and "\n" (line breaks inside become blanks).
    void send_line(const QString& text);

    // --- reader
    // Handles received lines for up to read_budget_ms.
    void ready_read();
    // Handles one received line (without its "\n").
    void handle_line(const QByteArray& line);
    // Bytes as if received (tests, in-process links).
    void feed(const QByteArray& bytes) { m_lines.append(bytes); }
    // Received commands not yet replayed in the image's open tab (all of them
    // when no tab replays it), as counted against max_unreplayed_bytes.
    qint64 unreplayed_bytes(const c_chat_image* image);
    qint64 held_bytes() const { return m_held_total; }

    // --- tabs
    // Opens the image in a tab once and, unless the tab_opened hook puts it
    // off (start_later), starts it.
    void open_image(c_chat_image* image);
    // Starts an open tab's replay: asks for the command count (or, without a
    // link, takes what is held as history; on kept pictures, goes on).
    void start_tab(c_chat_tab* tab);
    // Why a save of the image now would hold less than the image's history:
    // empty when its history has replayed.
    QString unreplayed_note(const c_chat_image* image) const;
    // Asks for the next window of the image's commands (or s-commands).
    void request_img_cmds(c_chat_image* image, bool scmds);
    const std::vector<std::unique_ptr<c_chat_tab>>& tabs() const { return m_tabs; }
    c_chat_tab* find_tab(const c_chat_image* image) const;
    c_chat_tab* current_tab() const { return m_current; }
    c_chat_image* current_image() const { return m_current ? m_current->image() : nullptr; }
    // The tab that stops being current sends its unsent lines first.
    void set_current_tab(c_chat_tab* tab);
    // Sends the tab's unsent lines and takes the tab out; its image is released
    // at the next tick that passes the stroke guard.
    void close_tab(c_chat_tab* tab);

    // --- timers (the window's 50 ms, 150 ms and 1000 ms timers)
    void tick();
    void poll();
    void slow_tick();
    // A local stroke is open on the current image's own picture.
    bool stroke_open() const;

    // --- sending
    void send_paint_cmds(c_chat_image* image);
    // Sends one chat line; nothing is sent when the text cannot travel in one
    // line, or while the link is down (the caller keeps the text then).
    enum class chat_sent { sent, too_long, offline };
    chat_sent send_chat(c_chat_image* image, const QString& text);
    // Asks the server for a new image; false with the reason when the values
    // cannot be sent.
    bool request_new_image(int width, int height, const QString& name, int type, QString* error = nullptr);

    // --- saving
    bool write_image_log(const QString& path, c_chat_image* image, QString* error = nullptr) const;
    void write_image(QDataStream& out, const c_chat_image& image) const;
    // What a PSD of the image holds: every user's layers over the shown
    // picture, or the own picture alone.
    enum class save_scope { all_users, own_picture };
    bool save_image(const QString& path, c_chat_image* image, QString* error = nullptr,
                    save_scope scope = save_scope::all_users);

    // While set no tab replays (held by replay_pause while a dialog is open).
    bool replay_paused = false;
    class replay_pause {
    public:
        explicit replay_pause(c_chat_client& c) : m_client(c), m_was(c.replay_paused) { c.replay_paused = true; }
        ~replay_pause() { m_client.replay_paused = m_was; }
        replay_pause(const replay_pause&) = delete;
        replay_pause& operator=(const replay_pause&) = delete;

    private:
        c_chat_client& m_client;
        bool m_was;
    };

    // State the window reads.
    QString user_name; // as sent at login, ":" written "&+"
    QString server_name;
    bool logged_in = false;
    int port = 2220;
    int max_image_width = 1000;
    int max_image_height = 1000;

    // --- hooks (all optional)
    std::function<QString()> login_name;                     // the login page's name
    std::function<QString(const QString& server)> load_pass; // stored pass, or empty
    std::function<void(const QString& server, const QString& pass)> store_pass;
    std::function<void(const QString&)> set_title;
    std::function<void(c_chat_tab*)> tab_opened;   // a tab was made
    std::function<void(c_chat_tab*)> tab_released; // about to be deleted
    std::function<void()> connected;
    // The server took the login ("user_id").
    std::function<void()> login_accepted;
    // The login did not come through (timed out, the connection failed or
    // closed first, or cancel_login): the login page again.
    std::function<void()> login_failed;
    std::function<void(const QString& title, const QString& text)> message_box;
    // The link of a login the server had taken is down, after its last lines
    // were handled (whether or not a box tells it).
    std::function<void()> link_lost;
    // A message for the user that is no lost link (without a hook it goes to
    // the debug output).
    std::function<void(const QString& title, const QString& text)> notice_box;

protected:
    // Writes one finished line; the socket by default.
    virtual void write_line(const QByteArray& bytes);

private:
    // The next received line; held_only: only from what the socket already
    // holds (after the connection ended).
    bool next_line(QByteArray& line, bool held_only = false);
    void show_box(const QString& title, const QString& text);
    void notice(const QString& title, const QString& text);
    void login_timed_out();
    // The login waited for ends without the server taking it.
    void login_ended();
    // The link is down: each started tab's history ends with the commands
    // received (the boundary lowered to them), and its hold follows.
    void end_histories_at_received();
    // Closes the connection whose login is waited for, and ends the wait.
    void abandon_login();
    void title(const QString& text);
    // "recv:" the image's commands received of its count, "exec:" those the
    // current tab replayed.
    void title_progress(const c_chat_image& image);
    void socket_error(int code);
    void release_closed();
    // Sends a count request ("ic" or "img_cmd_count") and counts it as asked.
    void ask_cmd_count(c_chat_image* image, const char* word);
    void dispatch(const QByteArray& raw, const QStringList& f);
    void receive_cmd(c_chat_image* image, int user, const QString& text, bool scmd);
    bool may_fetch(c_chat_image* image, bool scmds);
    bool take_new_image_request(int width, int height, int type);

    c_chat_model* m_model;
    QTcpSocket* m_socket;
    proto::LineBuffer m_lines{max_received_line};
    // What the received commands of one image take (held_cost), and how far
    // that count has followed its replay.
    struct held_account {
        qint64 bytes = 0;
        qint64 played_bytes = 0;
        int played = 0;
    };
    QHash<int, held_account> m_held; // by image id
    qint64 m_held_total = 0;
    bool m_held_full_told = false;
    bool m_memory_told = false; // a command refused for want of memory was told (once)
    struct new_image_request {
        int width, height, type;
    };
    std::deque<new_image_request> m_new_image_requests;
    // Dropped lines, by kind; the received text made safe by proto::trace_text.
    void dropped(const char* what, QStringView line);
    void dropped(const char* what, QByteArrayView utf8);
    zk::flood_trace m_flood_trace;
    bool m_awaiting_login = false;    // from connect_to until "user_id" or the login's failure
    bool m_login_taken = false;       // this connection's login was taken ("user_id")
    bool m_link_ended = false;        // the lines held after the connection ended are read
    bool m_refusal_shown = false;     // the server's refusal was told (once per connection)
    bool m_history_full_told = false; // a full history was told (once per connection)
    QTimer m_login_timer;
    std::vector<std::unique_ptr<c_chat_tab>> m_tabs;
    std::vector<std::unique_ptr<c_chat_tab>> m_closed;
    c_chat_tab* m_current = nullptr;
};
