#include "chat/chat_client.h"

#include <QDataStream>
#include <QDebug>
#include <QSaveFile>
#include <QTcpSocket>

#include <algorithm>
#include <new>
#include <utility>

#include "chat/chat_image.h"
#include "chat/chat_logger.h"
#include "chat/chat_model.h"
#include "base/ui_text.h"
#include "picture/pic.h"
#include "picture/tiles.h"
#include "platform/clock.h"
#include "protocol/image_cmd.h"
#include "protocol/messages.h"
#include "protocol/protocol.h"

using proto::Msg;

namespace {

// The largest chunk read from the socket at once.
constexpr qint64 read_chunk = 64 * 1024;

// What the user is told when the server refuses the login (at_login: before
// the login was taken) or a line; a reason this client does not know gets the
// general text.
QString refusal_text(std::optional<proto::Refusal> reason, bool at_login)
{
    if (reason && at_login && *reason == proto::Refusal::UserQuota)
        // Nothing was drawn or kept yet: the address itself is past what the
        // server stores for it, and a login would store the new user's record.
        return ui_text("the server takes no login from your address for now: the users of this address have sent "
                       "more drawing or chat than the server stores for it; please try again later",
                       "このアドレスからの描画とチャットがサーバーの保存できる量を超えたため、今はログインできません。"
                       "しばらくしてから接続してください。");
    if (reason)
        switch (*reason) {
        case proto::Refusal::LoginRate:
            return ui_text("too many logins from this address: please try again later",
                           "このアドレスからのログインが多すぎます。しばらくしてから接続してください。");
        case proto::Refusal::ServerFull:
            return ui_text("the server is full and takes no more users",
                           "サーバーが満杯のため、新しいユーザーを受け付けられません。");
        case proto::Refusal::HistoryFull:
            // Said while connected: whether the server closes after it is told
            // by the box of the lost connection, if it comes.
            return ui_text("the server is full and stores no more drawing or chat: what is drawn or written now is "
                           "not kept",
                           "サーバーが満杯のため、描画とチャットはもう保存されません。");
        case proto::Refusal::UserQuota:
            // The server refuses between strokes: a refused stroke is kept
            // by nobody, but the own picture shows it until the image is
            // rebuilt from the server's history at the next login.
            return ui_text(
                "you (or your address) sent more drawing or chat than the server stores for now, so the connection "
                "was closed and your last drawing or chat was not kept: your picture still shows it until you log "
                "in again, then it shows what the others see; please try again later",
                "このユーザーまたはアドレスからの描画とチャットが保存できる量を超えたため、接続を切りました。"
                "最後の描画またはチャットは保存されていません。その描画は再びログインするまで自分の画面にだけ残り、"
                "ログイン後は他の人と同じ画像になります。しばらくしてから接続してください。");
        case proto::Refusal::TooManyConnections:
            return ui_text("too many connections from this address: please try again later",
                           "このアドレスからの接続が多すぎます。しばらくしてから接続してください。");
        }
    return ui_text("the server refused the connection", "サーバーが接続を拒否しました。");
}

// The box of a connection lost after the login: what happened, the socket's
// reason, and what the user can do now.
QString lost_connection_text(const QString& reason)
{
    // The server keeps nothing that had not reached it, and a stroke the
    // link cut off is dropped by every other client (the logout mark).
    return ui_text("The connection to the server was lost (%1).\n\nZelkChat does not reconnect by itself. What you "
                   "painted stays here and can still be saved, but what had not reached the server (a stroke "
                   "not finished then included) was not kept: the others do not see it. To paint with the others "
                   "again, start ZelkChat again and log in; your picture then shows what they see.",
                   "サーバーとの接続が切れました (%1)。\n\nZelkChat は自動では再接続しません。描いた絵はここに残り、"
                   "保存もできます。ただし、サーバーに届いていなかった描画 (描きかけの線を含む) は保存されず、"
                   "他の人には見えません。また一緒に描くには、ZelkChat を起動しなおしてログインしてください。"
                   "ログイン後は他の人と同じ画像になります。")
        .arg(reason);
}

// What one received command takes: its text and a share for the record.
qint64 held_cost(const c_chat_image_cmd& c)
{
    constexpr qint64 record = 64;
    const auto* s = dynamic_cast<const c_chat_image_cmd_s*>(&c);
    return record + (s ? 2 * qint64(s->text.size()) : 0);
}

} // namespace

namespace {

// The trace's detail: a blank and the text, or nothing.
QString after_blank(const QString& text) { return text.isEmpty() ? text : QLatin1Char(' ') + text; }

} // namespace

void c_chat_client::dropped(const char* what, QStringView line)
{
    m_flood_trace.event(what, [&] { return after_blank(proto::trace_text(line)); });
}

void c_chat_client::dropped(const char* what, QByteArrayView utf8)
{
    m_flood_trace.event(what, [&] { return after_blank(proto::trace_text(utf8)); });
}

c_chat_client::c_chat_client(c_chat_model* model, QObject* parent)
    : QObject(parent), m_model(model), m_socket(new QTcpSocket(this))
{
    // Beyond this the socket stops reading and the server waits: a flood
    // cannot grow the client.
    m_socket->setReadBufferSize(socket_buffer_bytes);
    QObject::connect(m_socket, &QTcpSocket::readyRead, this,
                     [this] { zk::run_guarded("read error", [this] { ready_read(); }); });
    m_login_timer.setSingleShot(true);
    QObject::connect(&m_login_timer, &QTimer::timeout, this, &c_chat_client::login_timed_out);
    QObject::connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_login_timer.start(login_timeout_ms);
        if (connected)
            connected();
    });
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        zk::run_guarded("socket error", [&] { socket_error(int(e)); });
    });
}

c_chat_client::~c_chat_client()
{
    m_current = nullptr;
    m_closed.clear();
    m_tabs.clear();
}

void c_chat_client::show_box(const QString& title, const QString& text)
{
    if (message_box)
        message_box(title, text);
    else
        qDebug().noquote() << title << text;
}

void c_chat_client::notice(const QString& title, const QString& text)
{
    if (notice_box)
        notice_box(title, text);
    else
        qDebug().noquote() << title << text;
}

void c_chat_client::title(const QString& text)
{
    if (set_title)
        set_title(text);
}

// ---- connection -----------------------------------------------------------------------

c_chat_client::connect_result c_chat_client::connect_to(const QString& server_text)
{
    const QString error = ui_text("error", "エラー");
    const auto server = server_text.isEmpty() ? std::nullopt : proto::parse_server_input(server_text);
    if (!server) {
        show_box(error, ui_text("please input server info", "接続するサーバーを入力してください"));
        return connect_result::no_server_info;
    }
    if (server->host == QLatin1String("127.0.0.1"))
        port = server->port;
    if (server->version != proto::protocol_version) {
        const QString v = QString::number(server->version);
        show_box(error, japanese_text() ? QStringLiteral("接続するサーバーとバージョンが異なります。version ") + v +
                                              QStringLiteral("が必要です。")
                                        : QStringLiteral("version error. need version") + v);
        return connect_result::version_error;
    }
    m_awaiting_login = true;
    m_login_taken = false;
    m_socket->connectToHost(server->host, quint16(std::clamp(server->port, 0, 65535)));
    return connect_result::started;
}

void c_chat_client::login_ended()
{
    m_login_timer.stop();
    if (!std::exchange(m_awaiting_login, false))
        return;
    if (login_failed)
        login_failed();
}

void c_chat_client::abandon_login()
{
    // Nothing more is read from this connection: the next one starts afresh.
    m_socket->abort();
    m_lines.clear();
    logged_in = false;
    login_ended();
}

void c_chat_client::cancel_login()
{
    if (m_awaiting_login)
        abandon_login();
}

void c_chat_client::login_timed_out()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    abandon_login();
    show_box(ui_text("error", "エラー"),
             ui_text("the server did not answer the login within %1 seconds: the connection was closed",
                     "サーバーが %1 秒以内にログインに応答しませんでした。接続を切りました。")
                 .arg((login_timeout_ms + 999) / 1000));
}

void c_chat_client::socket_error(int code)
{
    // The lines that came before the end of the connection are handled first,
    // whatever the reader's budget left: a refusal among them is why the link
    // ended, and is told before (or instead of) the loss. Nothing more comes
    // in, so this is at most what the socket buffered. What they would send
    // meanwhile (a fetch request) is dropped: the link is gone (write_line).
    // One line that fails (no memory for what it makes) neither keeps the
    // others nor the loss from being told, and the link is open to the next
    // connection's lines whatever happened.
    {
        m_link_ended = true;
        struct link_open_again {
            bool& ended;
            ~link_open_again() { ended = false; }
        } again{m_link_ended};
        QByteArray line;
        while (next_line(line, true))
            zk::run_guarded("read error", [&] { handle_line(line); });
    }
    // Every line the link delivered is in: no count reply and no command can
    // come any more, so each tab's history ends with what arrived.
    end_histories_at_received();
    const bool lost = std::exchange(m_login_taken, false);
    login_ended();
    if (lost && link_lost)
        link_lost();
    // The server closes after a refusal: its reason was the notice.
    if (code == QAbstractSocket::RemoteHostClosedError && m_refusal_shown)
        return;
    const QString title = ui_text("socket error", "ソケットエラー");
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError:
        show_box(title, ui_text("connection refused", "接続が拒否されました"));
        break;
    case QAbstractSocket::HostNotFoundError:
        show_box(title, ui_text("host not found", "ホストが見つかりません"));
        break;
    default:
        if (lost)
            show_box(ui_text("connection lost", "接続が切れました"), lost_connection_text(m_socket->errorString()));
        else
            show_box(title, ui_text("no connection to the server: %1", "サーバーに接続できませんでした: %1")
                                .arg(m_socket->errorString()));
        break;
    }
}

bool c_chat_client::link_up() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

void c_chat_client::write_line(const QByteArray& bytes)
{
    // Before a connection (and after it closed) a line is lost without a word.
    if (m_socket->isOpen() && !m_link_ended)
        m_socket->write(bytes);
}

void c_chat_client::send_line(const QString& text)
{
    QByteArray bytes = proto::no_line_breaks(text).toUtf8();
    bytes += '\n';
    write_line(bytes);
}

// ---- reader ---------------------------------------------------------------------------

bool c_chat_client::next_line(QByteArray& line, bool held_only)
{
    for (;;) {
        switch (m_lines.next(line)) {
        case proto::LineBuffer::Result::Line: return true;
        case proto::LineBuffer::Result::TooLong: dropped("line too long", u""); continue;
        case proto::LineBuffer::Result::NeedMore: break;
        }
        if (!m_socket->isOpen())
            return false;
        // Once the connection ended only what the socket holds is read.
        const qint64 want = held_only ? std::min(read_chunk, m_socket->bytesAvailable()) : read_chunk;
        if (want <= 0)
            return false;
        const qint64 n = m_socket->read(m_lines.prepare(want), want);
        m_lines.commit(n);
        if (n <= 0)
            return false;
    }
}

void c_chat_client::ready_read()
{
    const uint32_t deadline = zk::now_ms() + read_budget_ms;
    QByteArray line;
    while (next_line(line)) {
        handle_line(line);
        if (zk::deadline_passed(zk::now_ms(), deadline))
            break;
    }
}

void c_chat_client::handle_line(const QByteArray& raw)
{
    const QString text = proto::decode_line(raw);
    if (text.startsWith(QLatin1String(proto::user_id_prefix))) {
        m_model->local_user_id = proto::to_int(text.mid(int(sizeof(proto::user_id_prefix)) - 1));
        m_login_taken = true;
        if (std::exchange(m_awaiting_login, false)) {
            m_login_timer.stop();
            if (login_accepted)
                login_accepted();
        }
        qDebug() << "user_id:" << m_model->local_user_id;
        return;
    }
    dispatch(raw, text.split(QLatin1Char(':')));
}

void c_chat_client::dispatch(const QByteArray& raw, const QStringList& f)
{
    const proto::MessageRule* rule = proto::find_rule(proto::server_messages(), f[0]);
    if (!rule) {
        dropped("unknown command:", QByteArrayView(raw));
        return;
    }
    if (!proto::count_ok(*rule, f.size())) {
        if (rule->count_error)
            dropped(rule->count_error, QByteArrayView(raw));
        return;
    }
    auto num = [&](int i) { return proto::to_int(f[i]); };
    switch (rule->msg) {
    case Msg::Hello: {
        // A name the server would not take is dropped by it without a word:
        // only what fits goes out.
        user_name = proto::login_name_field(login_name ? login_name() : QString());
        server_name = chat_name(f[1]);
        const QString pass = load_pass ? load_pass(server_name) : QString();
        send_line(QStringLiteral("login:") + user_name + QLatin1Char(':') + pass);
        logged_in = true;
        m_refusal_shown = false;
        m_history_full_told = false;
        break;
    }
    case Msg::Refused: {
        const auto reason = proto::refusal_of(f[1]);
        if (reason == proto::Refusal::HistoryFull) {
            // Refuses what was sent, not the login: a server may keep the
            // connection, so this is no lost link.
            if (!m_history_full_told) {
                m_history_full_told = true;
                notice(ui_text("error", "エラー"), refusal_text(reason, !m_login_taken));
            }
            break;
        }
        // The last line of a connection; a server that repeats it is shown once.
        if (!m_refusal_shown) {
            m_refusal_shown = true;
            show_box(ui_text("error", "エラー"), refusal_text(reason, !m_login_taken));
        }
        break;
    }
    case Msg::Pass:
        if (store_pass)
            store_pass(server_name, chat_name(f[1]));
        break;
    case Msg::UserInfo: m_model->update_user(num(1), f[2], num(3) != 0, num(4), num(5)); break;
    case Msg::MaxImageSizeReply:
        max_image_width = std::clamp(num(1), 0, pic_max_side);
        max_image_height = std::clamp(num(2), 0, pic_max_side);
        break;
    case Msg::NewImageReply:
    case Msg::ImageInfo: {
        c_chat_image* image = m_model->update_image(num(1), num(2), num(3), num(4), f[5], num(6));
        if (!image || rule->msg != Msg::NewImageReply || image->owner_id != m_model->local_user_id)
            break;
        // Only the image the user asked for gets a tab: a server cannot make
        // the client build pictures nobody chose.
        if (take_new_image_request(image->width, image->height, image->type))
            open_image(image);
        else
            dropped("new_image not requested:", f[2]);
        break;
    }
    case Msg::ImgCmdCountReply:
    case Msg::ImgScmdCountReply: {
        c_chat_image* image = m_model->find_image(num(1));
        if (!image) {
            dropped("img_cmd_count image not found error:", QByteArrayView(raw));
            break;
        }
        const bool scmds = rule->msg == Msg::ImgScmdCountReply;
        c_cmd_stream& s = scmds ? image->scmds : image->cmds;
        const int count = std::max(0, num(2));
        s.count = count;
        if (s.count_asks > 0)
            --s.count_asks;
        // A count asked before the tab opened may miss own lines sent at the
        // closing: only a reply to the opening's request (or a later one) may
        // set the boundary.
        if (s.stale_count_replies > 0)
            --s.stale_count_replies;
        else if (s.boundary == -1)
            s.boundary = count;
        if (c_chat_tab* tab = find_tab(image))
            tab->update_hold(); // an empty history frees the own picture at once
        if (image->tab_open)
            request_img_cmds(image, scmds);
        break;
    }
    case Msg::ImageCmd:
    case Msg::ImageScmd: {
        c_chat_image* image = m_model->find_image(num(1));
        if (!image) {
            dropped("image_cmd image not found error:", QByteArrayView(raw));
            break;
        }
        const bool scmd = rule->msg == Msg::ImageScmd;
        const c_cmd_stream& list = scmd ? image->scmds : image->cmds;
        const size_t before = list.size();
        receive_cmd(image, num(2), f[3], scmd);
        if (list.size() == before)
            break;
        // The next window is asked for while the ones asked for still arrive,
        // not at the next count poll: fetching keeps pace with the replay
        // rather than with the poll.
        if (image->tab_open)
            request_img_cmds(image, scmd);
        if (!scmd)
            title_progress(*image);
        break;
    }
    default: break;
    }
}

void c_chat_client::title_progress(const c_chat_image& image)
{
    QString t = ui_text("recv:", "受信:") + QString::number(image.cmds.size()) + QLatin1Char('/') +
                QString::number(image.cmds.count) + QLatin1Char(' ');
    if (const c_chat_image* cur = current_image())
        t += ui_text("exec:", "実行:") + QString::number(cur->cmds.executed);
    title(t);
}

// ---- tabs and fetch windows -----------------------------------------------------------

void c_chat_client::receive_cmd(c_chat_image* image, int user, const QString& text, bool scmd)
{
    const c_cmd_stream& list = scmd ? image->scmds : image->cmds;
    if (qint64(list.size()) >= list.requested) {
        dropped(scmd ? "image_scmd not requested:" : "image_cmd not requested:", text);
        return;
    }
    const size_t before = list.size();
    if (scmd)
        image->add_scmd(user, text);
    else
        image->add_cmd(user, text);
    if (list.size() == before)
        return;
    const qint64 cost = held_cost(*list.back());
    m_held[image->image_id].bytes += scmd ? 0 : cost;
    m_held_total += cost;
}

qint64 c_chat_client::unreplayed_bytes(const c_chat_image* image)
{
    held_account& a = m_held[image->image_id];
    const int played = std::clamp(image->cmds.executed, 0, int(image->cmds.size()));
    if (played < a.played) // the tab was released: its replay starts again
        a.played = 0, a.played_bytes = 0;
    for (; a.played < played; ++a.played)
        a.played_bytes += held_cost(*image->cmds[size_t(a.played)]);
    return a.bytes - a.played_bytes;
}

bool c_chat_client::may_fetch(c_chat_image* image, bool scmds)
{
    if (m_held_total >= max_held_bytes) {
        if (!m_held_full_told) {
            m_held_full_told = true;
            qDebug() << "received commands full:" << m_held_total;
            notice(ui_text("error", "エラー"), ui_text("The images hold more received commands than this client keeps; "
                                                       "no more are received.",
                                                       "受信したコマンドが多すぎるため、これ以上受信しません。"));
        }
        return false;
    }
    // s-commands are few and played first: only commands wait for the replay.
    return scmds || unreplayed_bytes(image) < max_unreplayed_bytes;
}

void c_chat_client::request_img_cmds(c_chat_image* image, bool scmds)
{
    if (!image || !may_fetch(image, scmds))
        return;
    c_cmd_stream& s = scmds ? image->scmds : image->cmds;
    const auto w = proto::next_fetch_window(s.count, s.requested, qint64(s.size()));
    if (!w)
        return;
    s.requested = int(w->to);
    send_line(proto::make_line(scmds ? "get_img_scmd" : "get_img_cmd", image->image_id, int(w->from), int(w->to)));
}

bool c_chat_client::take_new_image_request(int width, int height, int type)
{
    const auto it = std::find_if(m_new_image_requests.begin(), m_new_image_requests.end(), [&](const auto& r) {
        return r.width == width && r.height == height && r.type == type;
    });
    if (it == m_new_image_requests.end())
        return false;
    m_new_image_requests.erase(it);
    return true;
}

c_chat_tab* c_chat_client::find_tab(const c_chat_image* image) const
{
    for (const auto& t : m_tabs)
        if (t->image() == image)
            return t.get();
    return nullptr;
}

void c_chat_client::open_image(c_chat_image* image)
{
    if (!image || image->tab_open)
        return;
    // Set first: whatever the new tab's construction runs (a dialog) cannot open it twice.
    image->tab_open = true;
    const bool resumed = image->pictures_kept;
    image->pictures_kept = false;
    if (!resumed)
        image->cmds.boundary = -1;
    c_chat_tab* tab = nullptr;
    try {
        m_tabs.push_back(std::make_unique<c_chat_tab>(image, m_model, false));
        tab = m_tabs.back().get();
        tab->resumed = resumed;
        if (!m_current)
            m_current = tab;
        if (tab_opened)
            tab_opened(tab);
    } catch (const std::bad_alloc&) {
        // No memory for the image's pictures or its tab: nothing opens, the
        // image can be opened again later, and the user is told why.
        if (tab)
            close_tab(tab);
        else
            image->tab_open = false;
        qDebug("out of memory: the image %d was not opened", image->image_id);
        // Closing tabs frees memory only where other images hold pictures;
        // otherwise the picture memory limit itself is too small for the image.
        const bool others_hold = std::any_of(m_model->images.begin(), m_model->images.end(), [&](const auto& i) {
            return i.get() != image && (i->tab_open || i->pictures_kept);
        });
        QString text =
            others_hold
                ? ui_text(
                      "Not enough memory to open the image \"%1\" (%2 x %3 pixels). Close the tabs of other "
                      "images and try again.",
                      "メモリが足りないため、画像「%1」(%2 x %3 ピクセル) を開けません。ほかの画像のタブを閉じてから"
                      "もう一度開いてください。")
                : ui_text("Not enough memory to open the image \"%1\" (%2 x %3 pixels) within the picture memory "
                          "limit of %4 MiB. Raise ZelkChat/picture_memory_mb in the settings file .ini (on a "
                          "computer with that memory) and start ZelkChat again.",
                          "画像のメモリの上限 %4 MiB の中では、メモリが足りないため画像「%1」(%2 x %3 ピクセル) "
                          "を開けません。設定ファイル .ini の ZelkChat/picture_memory_mb を (そのメモリのある"
                          "コンピューターで) 上げて、ZelkChat を起動し直してください。");
        text = text.arg(proto::shown_text(image->name)).arg(image->width).arg(image->height);
        if (!others_hold)
            text = text.arg(qulonglong(picture_memory_limit() >> 20));
        notice(ui_text("error", "エラー"), text);
        return;
    }
    if (!tab->start_later)
        start_tab(tab);
}

void c_chat_client::start_tab(c_chat_tab* tab)
{
    if (!tab || tab->started() || tab->released() || find_tab(tab->image()) != tab)
        return;
    c_chat_image* image = tab->image();
    c_cmd_stream& s = image->cmds;
    if (tab->resumed && s.boundary >= 0) {
        // The kept pictures show the replay so far: it goes on from there.
        tab->start();
        tab->show_replayed_chat();
        return;
    }
    s.executed = 0;
    if (!link_up()) {
        // No count can come: every command held is history, the own ones too.
        s.boundary = int(s.size());
        tab->start();
        return;
    }
    // Only the reply to the request sent now (or a later one) may set the
    // boundary: one asked earlier may miss own lines sent at the last closing.
    s.boundary = -1;
    s.stale_count_replies = s.count_asks;
    tab->start();
    ask_cmd_count(image, "img_cmd_count");
}

void c_chat_client::end_histories_at_received()
{
    const auto end_at_received = [](c_chat_tab& tab) {
        // A tab not started yet takes what is held when it starts.
        if (!tab.started())
            return;
        c_cmd_stream& s = tab.image()->cmds;
        const int held = int(s.size());
        // The count the server announced (or the one asked for that never
        // came) would hold the own picture for good: the commands that will
        // never arrive are no history.
        s.boundary = s.boundary < 0 ? held : std::min(s.boundary, held);
        tab.update_hold();
    };
    // Closed tabs too: one released now keeps its image's pictures and boundary
    // for the next tab.
    for (const auto& t : m_tabs)
        end_at_received(*t);
    for (const auto& t : m_closed)
        end_at_received(*t);
}

void c_chat_client::ask_cmd_count(c_chat_image* image, const char* word)
{
    // Counted only when the request can reach the server, which answers each.
    if (link_up())
        ++image->cmds.count_asks;
    send_line(proto::make_line(word, image->image_id));
}

void c_chat_client::set_current_tab(c_chat_tab* tab)
{
    if (tab == m_current)
        return;
    if (m_current)
        send_paint_cmds(m_current->image());
    m_current = tab;
    // The title's counts speak of the image now shown, not of the one before.
    if (m_current)
        title_progress(*m_current->image());
}

void c_chat_client::close_tab(c_chat_tab* tab)
{
    const auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [tab](const auto& t) { return t.get() == tab; });
    if (it == m_tabs.end())
        return;
    send_paint_cmds(tab->image());
    if (m_current == tab)
        m_current = nullptr;
    m_closed.push_back(std::move(*it));
    m_tabs.erase(it);
}

void c_chat_client::release_closed()
{
    auto closed = std::move(m_closed);
    m_closed.clear();
    for (auto& t : closed) {
        send_paint_cmds(t->image()); // lines of a stroke that ended after the close
        if (tab_released)
            tab_released(t.get());
        // Without a link nothing shown could be fetched again, and unsent own
        // strokes would be lost: the image keeps its pictures for the next tab.
        t->release(!link_up());
        t.reset();
    }
}

// ---- timers ---------------------------------------------------------------------------

bool c_chat_client::stroke_open() const { return m_current && m_current->stroke_open(); }

void c_chat_client::tick()
{
    zk::run_guarded("tick error", [this] {
        if (stroke_open())
            return;
        if (c_chat_tab* tab = m_current) {
            c_chat_image* image = tab->image();
            // A link that went down without an error told: nothing more comes.
            if (!link_up())
                end_histories_at_received();
            send_paint_cmds(image);
            if (tab->exec_cmds(replay_paused))
                title_progress(*image);
            if (tab->take_memory_notice() && !m_memory_told) {
                m_memory_told = true;
                const QString text = ui_text(
                    "Not enough memory: some drawing of other users is not shown, so this copy of the "
                    "image may now differ from the other users'.",
                    "メモリが足りないため、他のユーザーの描画の一部を表示できません。この画像は他のユーザーの画像と"
                    "異なる可能性があります。");
                if (notice_box)
                    notice_box(ui_text("error", "エラー"), text);
            }
            ready_read();
        }
        release_closed();
    });
}

void c_chat_client::poll()
{
    if (stroke_open())
        return;
    if (m_current && m_current->started())
        ask_cmd_count(m_current->image(), "ic");
    ready_read();
}

void c_chat_client::slow_tick()
{
    if (stroke_open())
        return;
    if (c_chat_image* image = current_image()) {
        send_line(proto::make_line("ec", image->image_id, int(image->cmds.size()), image->cmds.executed));
        send_line(proto::make_line("sic", image->image_id));
    }
    send_line(QStringLiteral("user_list"));
}

// ---- sending --------------------------------------------------------------------------

void c_chat_client::send_paint_cmds(c_chat_image* image)
{
    c_chat_logger* log = image ? image->own_logger() : nullptr;
    if (!log || !link_up())
        return;
    const auto send = [&](const QString& line) {
        send_line(proto::make_line("i", image->image_id, proto::paint_cmd(line)));
    };
    constexpr int five = proto::merged_moves;
    const int n = log->line_count();
    int i = log->sent_count();
    const int first = i;
    while (i < n) {
        // The merge never takes the last unsent line.
        if (i + five < n) {
            QStringList moves;
            for (int k = i; k < i + five; ++k)
                moves << log->line_at(k);
            if (proto::are_five_pen_moves(moves)) {
                send(proto::merge_five_pen_moves(moves));
                i += five;
                log->set_sent_count(i);
                continue;
            }
        }
        send(log->line_at(i));
        log->set_sent_count(++i);
    }
    log->release_sent();
    if (i != first)
        title(ui_text("send:", "送信:") + QString::number(log->sent_count()));
}

c_chat_client::chat_sent c_chat_client::send_chat(c_chat_image* image, const QString& text)
{
    if (!image)
        return chat_sent::offline;
    const QString line = proto::make_line("i", image->image_id, proto::chat_cmd(text));
    if (!proto::fits_utf8(line, proto::max_text_bytes))
        return chat_sent::too_long;
    if (!link_up())
        return chat_sent::offline;
    send_line(line);
    return chat_sent::sent;
}

bool c_chat_client::request_new_image(int width, int height, const QString& name, int type, QString* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = QString::fromUtf8(why);
        return false;
    };
    if (width < 1 || width > max_image_width || height < 1 || height > max_image_height)
        return fail("image size out of range");
    if (name.contains(QLatin1Char(':')))
        return fail("\":\" cannot stand in an image name");
    if (name.size() > proto::max_name_length)
        return fail("image name too long");
    if (!proto::is_image_type(type))
        return fail("unknown image type");
    send_line(proto::make_line("new_image", width, height, proto::no_line_breaks(name), type));
    if (m_new_image_requests.size() >= max_new_image_requests)
        m_new_image_requests.pop_front();
    m_new_image_requests.push_back({width, height, type});
    return true;
}
