#include "server/server.h"

#include "protocol/image_cmd.h"
#include "protocol/messages.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using proto::make_line;
using proto::Msg;
using proto::trace_text;

namespace {

// Bytes taken from a socket at a time; the line buffer holds at most one line
// cap plus one chunk.
constexpr qint64 read_chunk = 16 * 1024;
// Bytes Qt may hold unread per socket (beyond it the kernel pushes back).
constexpr qint64 socket_read_buffer = 256 * 1024;
// Lines of a range reply put into one write.
constexpr int lines_per_write = 100;
// How long a refused connection's socket may take to hand its last line to a
// peer that does not read before it is aborted.
constexpr int refusal_linger_ms = 10 * 1000;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes the decimal digits of v so that they end at `end`; returns their start.
// 24 bytes before `end` are always enough.
char* format_number(qint64 v, char* end)
{
    char* p = end;
    quint64 u = v < 0 ? 0 - quint64(v) : quint64(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    return p;
}

void append_number(QByteArray& out, qint64 v)
{
    char buf[24];
    const char* p = format_number(v, buf + sizeof buf);
    out.append(p, buf + sizeof buf - p);
}

// "<word>:<image id>:<count>\n" for the count replies, asked for several times
// a second by every client.
QByteArray count_line(const char* word, int image_id, qsizetype count)
{
    QByteArray out;
    out.reserve(48);
    out += word;
    out += ':';
    append_number(out, image_id);
    out += ':';
    append_number(out, count);
    out += '\n';
    return out;
}

// "user_info" and "image_info" lines with their "\n", built as bytes: every
// login and every disconnection sends one to each online user.
QByteArray user_info_line(const UserInfo& u)
{
    QByteArray out;
    out.reserve(48 + u.name.size() * 3);
    out += "user_info:";
    append_number(out, u.id);
    out += ':';
    out += u.name.toUtf8();
    out += u.logged_in ? ":1:" : ":0:";
    append_number(out, u.image_id);
    out += ':';
    append_number(out, u.num_exec);
    out += '\n';
    return out;
}

QByteArray image_line(const char* word, const ImageInfo& image)
{
    QByteArray out;
    out.reserve(64 + image.name.size() * 3);
    out += word;
    out += ':';
    append_number(out, image.owner ? image.owner->id : -1);
    out += ':';
    append_number(out, image.id);
    out += ':';
    append_number(out, image.width);
    out += ':';
    append_number(out, image.height);
    out += ':';
    out += image.name.toUtf8();
    out += ':';
    append_number(out, image.type);
    out += '\n';
    return out;
}

// Bytes copied into a reply buffer with one size check: the stored texts
// are appended to range replies a hundred at a time.
struct ReplyWriter {
    QByteArray& out;
    char* p = nullptr;

    ReplyWriter(QByteArray& buffer, qsizetype most) : out(buffer)
    {
        const qsizetype at = out.size();
        out.resize(at + most);
        p = out.data() + at;
    }
    ~ReplyWriter() { out.resize(p - out.constData()); }
    void bytes(const char* data, qsizetype size)
    {
        std::memcpy(p, data, static_cast<size_t>(size));
        p += size;
    }
    void byte(char c) { *p++ = c; }
    void number(qint64 v)
    {
        char buf[24];
        const char* q = format_number(v, buf + sizeof buf);
        bytes(q, buf + sizeof buf - q);
    }
};

// "<rate key> <rate> B/s, <burst key> <burst> B": the settings of an
// allowance, named as in the settings file.
QString limit_settings(const char* rate_key, int rate, const char* burst_key, int burst)
{
    return QLatin1String(rate_key) + QLatin1Char(' ') + QString::number(rate) + QStringLiteral(" B/s, ") +
           QLatin1String(burst_key) + QLatin1Char(' ') + QString::number(burst) + QStringLiteral(" B");
}

// The head and the noun of each kind of folded output line, in the order of
// Server::Fold: head + address + " (" + count + noun + ")" + tail.
struct FoldText {
    const char* head;
    const char* noun;
};
constexpr FoldText fold_texts[] = {
    {"New client from:", " connections"},
    {"login refused: too many logins from ", " refused"},
    {"connection refused: too many connections from ", " refused"},
    {"history full: refused from ", " refused"},
    {"login refused: too much stored from ", " refused"},
    {"Client dropped:", " dropped: login line too long"},
    {"Client dropped:", " dropped: no login in time"},
    {"connection refused: server full from ", " refused"},
};

} // namespace

// Writes made while a batch is open are collected per connection and go out
// as one send when the outermost batch closes (see write_bytes).
struct Server::Batch {
    explicit Batch(Server& server) : s(server) { ++s.batch_depth_; }
    ~Batch()
    {
        if (--s.batch_depth_ == 0)
            s.flush_all();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    Server& s;
};

qint64 StoreAllowance::debt_at(qint64 t, qint64 rate) const
{
    if (debt <= 0 || rate <= 0)
        return rate <= 0 ? 0 : debt;
    const qint64 elapsed = t - at;
    if (elapsed <= 0)
        return debt;
    // Paid back in full once elapsed * rate reaches the debt (checked without
    // multiplying, so no time span can overflow).
    if (elapsed >= (debt + rate - 1) / rate)
        return 0;
    return debt - elapsed * rate;
}

bool StoreAllowance::has_room(qint64 t, qint64 rate, qint64 burst, qint64 cost) const
{
    return rate <= 0 || debt_at(t, rate) + cost * 1000 <= burst * 1000;
}

void StoreAllowance::pay(qint64 t, qint64 rate, qint64 cost)
{
    if (rate <= 0)
        return;
    debt = debt_at(t, rate) + cost * 1000;
    at = t;
}

std::span<const ServerLimits::Setting> ServerLimits::settings()
{
    constexpr int giga = 1 << 30;
    // A burst holds at least one command of the longest text with its cost.
    constexpr int least_burst = 128 * 1024;
    static constexpr Setting table[] = {
        {"login_burst", &ServerLimits::login_burst, 1, 1000000},
        {"login_interval_ms", &ServerLimits::login_interval_ms, 0, 24 * 3600 * 1000},
        {"user_store_rate", &ServerLimits::user_store_rate, 0, giga},
        {"user_store_burst", &ServerLimits::user_store_burst, least_burst, giga},
        {"address_store_rate", &ServerLimits::address_store_rate, 0, giga},
        {"address_store_burst", &ServerLimits::address_store_burst, least_burst, giga},
        {"login_line_bytes", &ServerLimits::login_line_bytes, 1024, int(proto::max_line_bytes)},
        {"waiting_per_address", &ServerLimits::waiting_per_address, 1, 1000000},
        {"max_history_mb", &ServerLimits::max_history_mb, 16, 1024},
    };
    return table;
}

void ServerLimits::read(const std::function<QVariant(const QString& key)>& value)
{
    for (const Setting& k : settings()) {
        const QVariant v = value(QLatin1String(k.key));
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        if (v.isValid() && ok && n >= k.lo && n <= k.hi)
            this->*k.value = int(n);
    }
}

void ServerLimits::write(const std::function<void(const QString& key, int value)>& set) const
{
    for (const Setting& k : settings())
        set(QLatin1String(k.key), this->*k.value);
}

long raise_descriptor_limit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return -1;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            r = raised;
    }
    return r.rlim_cur == RLIM_INFINITY || r.rlim_cur > rlim_t(LONG_MAX) ? LONG_MAX : long(r.rlim_cur);
}

Server::Server(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::acceptError, this, &Server::accept_failed);
    connect(&housekeeping_timer_, &QTimer::timeout, this, &Server::housekeeping);
    housekeeping_timer_.start(housekeeping_ms);
    connect(&report_timer_, &QTimer::timeout, this, &Server::report_pending);
    report_timer_.start(1000);
}

void Server::apply_limits(const ServerLimits& limits)
{
    static_cast<ServerLimits&>(*this) = limits;
    max_history_bytes = qint64(max_history_mb) << 20;
}

qint64 Server::logout_marks_ahead() const
{
    return qint64(user_of_socket.size()) * qint64(images.size()) * cmd_cost("logout");
}

Server::~Server()
{
    // Sockets must not call back into a half-destroyed server.
    for (Connection* c : findChildren<Connection*>(Qt::FindDirectChildrenOnly)) {
        if (c->socket)
            c->socket->disconnect(this);
        delete c;
    }
}

qint64 Server::now() const { return clock ? clock() : now_ms(); }

QString Server::login_source(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return QHostAddress(ip4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR a = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        a[i] = 0;
    return QHostAddress(a).toString() + QStringLiteral("/64");
}

QString Server::make_pass()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// ---------------------------------------------------------------- tracing

bool Server::tracing(Connection* conn, bool anonymous_ok)
{
    const bool bound = conn && conn->user;
    if (conn && !bound && !anonymous_ok)
        return false;
    TraceAllowance& a = bound ? conn->traces : anonymous_traces_;
    const qint64 t = now();
    if (a.window_start < 0 || t - a.window_start >= trace_window_ms) {
        if (a.suppressed > 0)
            qDebug().noquote() << "traces suppressed:" << a.suppressed
                               << (bound ? conn->peer : QStringLiteral("(server and connections without login)"));
        a.window_start = t;
        a.used = 0;
        a.suppressed = 0;
    }
    if (a.used >= max_traces) {
        ++a.suppressed;
        return false;
    }
    ++a.used;
    return true;
}

void Server::trace(Connection* conn, const QString& text, bool anonymous_ok)
{
    if (tracing(conn, anonymous_ok))
        qDebug().noquote() << text;
}

// ---------------------------------------------------------------- connections

void Server::incomingConnection(qintptr descriptor)
{
    // Descriptors are handed out lowest first, so the new one's number tells
    // how many are open. Qt's accept retries at once when none is left (a busy
    // loop that stops only when one is freed), so the last descriptor_reserve
    // are never given to clients: such a connection is refused at once.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(descriptor) + static_cast<rlim_t>(descriptor_reserve) >= limit.rlim_cur) {
        ::close(static_cast<int>(descriptor));
        trace(nullptr, QStringLiteral("connection refused: no descriptor left"), true);
        return;
    }
    auto* conn = new Connection(this);
    auto* socket = new QTcpSocket(conn);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete conn;
        return;
    }
    // Before its login a connection needs only its login line.
    socket->setReadBufferSize(login_line_bytes);
    conn->socket = socket;
    conn->peer = socket->peerAddress().toString();
    conn->source = login_source(socket->peerAddress());
    if (!admit(conn))
        return;
    connect(socket, &QTcpSocket::readyRead, this, [this, conn] { ready_read(conn); });
    connect(socket, &QTcpSocket::disconnected, this, [this, conn] { disconnected(conn); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, conn] {
        if (conn->paused && !conn->closed && conn->socket->bytesToWrite() <= max_pending_output / 2) {
            conn->paused = false;
            process(conn);
        }
    });
    greet(conn);
}

void Server::greet(Connection* conn)
{
    report_accepted(conn);
    // In-process connections may live where no event loop runs (a fuzzer, a
    // test on a clock of its own), and no timer can start there.
    if (login_timeout_ms > 0 && QAbstractEventDispatcher::instance(conn->thread()))
        QTimer::singleShot(login_timeout_ms, conn, [this, conn] {
            if (!conn->closed && !conn->user)
                drop(conn, "no login in time", Fold::LateLogin);
        });
    send_line(conn, make_line("hello", proto::no_line_breaks(server_name)));
}

void Server::accept_failed(QAbstractSocket::SocketError error)
{
    // Qt stops accepting after an error such as running out of descriptors;
    // the pending connections wait in the backlog until some are released.
    trace(nullptr,
          QStringLiteral("connection refused: ") + (error == QAbstractSocket::SocketResourceError
                                                        ? QStringLiteral("no descriptor left")
                                                        : QStringLiteral("accept error ") + QString::number(error)),
          true);
    pauseAccepting();
    QTimer::singleShot(accept_retry_ms, this, [this] {
        if (isListening())
            resumeAccepting();
    });
}

Connection* Server::open_local(std::function<void(const QByteArray&)> sink, const QString& peer)
{
    auto* conn = new Connection(this);
    conn->sink = std::move(sink);
    conn->peer = peer;
    conn->source = peer;
    if (!admit(conn))
        return nullptr;
    greet(conn);
    return conn;
}

void Server::feed(Connection* conn, const QByteArray& bytes)
{
    if (!conn || conn->closed)
        return;
    conn->buffer.append(bytes);
    process(conn);
}

void Server::close_local(Connection* conn)
{
    if (conn)
        disconnected(conn);
}

void Server::ready_read(Connection* conn) { process(conn); }

void Server::process(Connection* conn)
{
    if (conn->in_process || conn->closed)
        return;
    const Batch batch(*this);
    conn->in_process = true;
    QByteArrayView line;
    while (!conn->closed) {
        continue_range(conn);
        if (conn->pending || output_full(conn)) {
            conn->paused = true;
            break;
        }
        const auto r = conn->buffer.next(line);
        if (r == proto::LineBuffer::Result::Line) {
            handle_line(conn, line);
            continue;
        }
        if (r == proto::LineBuffer::Result::TooLong) {
            // Reported once per line; the line is dropped, the connection stays.
            trace(conn, QStringLiteral("line too long error: ") + conn->peer);
            continue;
        }
        if (!conn->user && conn->buffer.pending() > login_line_bytes) {
            // Before the login only its line is awaited: nothing longer is held.
            drop(conn, "login line too long", Fold::LongLogin);
            break;
        }
        if (!conn->socket)
            break;
        // Before the login, no more than the login line's cap is taken.
        const qint64 room = conn->user ? read_chunk : login_line_bytes + 1 - conn->buffer.pending();
        const qint64 want = qMin(conn->socket->bytesAvailable(), room);
        if (want <= 0)
            break;
        const qint64 got = conn->socket->read(conn->buffer.prepare(want), want);
        conn->buffer.commit(got);
        if (got <= 0)
            break;
    }
    conn->in_process = false;
}

void Server::drop(Connection* conn, const char* reason, std::optional<Fold> kind)
{
    trace(conn, QStringLiteral("connection closed: ") + QLatin1String(reason) + QLatin1Char(' ') + conn->peer, true);
    const QString line = QStringLiteral("Client dropped:") + conn->peer + QStringLiteral(" (") + QLatin1String(reason) +
                         QLatin1Char(')');
    if (kind)
        fold_output(conn->source, *kind, QString(), line);
    else
        emit output(line);
    QTcpSocket* socket = conn->socket;
    disconnected(conn);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
}

void Server::refuse(Connection* conn, proto::Refusal reason, bool reported)
{
    if (!conn || conn->closed)
        return;
    const char* word = proto::refusal_word(reason);
    // Refusals by rate, count or a full history are reported per address (fold_output).
    if (!reported && reason != proto::Refusal::LoginRate && reason != proto::Refusal::TooManyConnections &&
        reason != proto::Refusal::HistoryFull)
        emit output(QStringLiteral("Client refused:") + conn->peer + QStringLiteral(" (") + QLatin1String(word) +
                    QLatin1Char(')'));
    write_bytes(conn, QByteArray("refused:") + word + '\n');
    flush(conn);
    const bool was_user = conn->user != nullptr;
    QTcpSocket* socket = conn->socket;
    disconnected(conn);
    if (!socket)
        return;
    socket->disconnect(this);
    if (!was_user && socket->bytesToWrite() == 0) {
        socket->disconnectFromHost();
        return;
    }
    // The socket outlives its connection until the line is out and the peer
    // has closed, or until the linger time is up.
    socket->setParent(this);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(refusal_linger_ms, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    if (!was_user) {
        socket->disconnectFromHost();
        return;
    }
    // A logged-in peer may still be sending: closing with its bytes unread
    // would reset the connection, and the peer could lose the line. So what
    // arrives is read and dropped, and once the line is out only the sending
    // side is shut: the peer reads the line, then the end, and closes.
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
    auto shut = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QIODevice::bytesWritten, socket, shut);
    socket->readAll();
    shut();
}

void Server::disconnected(Connection* conn)
{
    if (conn->closed)
        return;
    const Batch batch(*this);
    conn->closed = true;
    conn->user = nullptr;
    stop_waiting(conn);
    ++closed_since_trim_;
    if (UserInfo* user = user_of_socket.take(conn)) {
        user->logged_in = false;
        user->online = false;
        if (user->socket == conn)
            user->socket = nullptr;
        emit output(QStringLiteral("Client disconnected:") + conn->peer + QLatin1Char(' ') + user->name);
        broadcast_user_info(*user);
        // The logout drops a stroke the close (or a refusal) cut off on every
        // client alike; no end is stored for it. The marks are paid for by
        // the user and the address but nothing refuses them: they were
        // counted ahead since the login (logout_marks_ahead), and an NG user
        // stores none (add_cmd).
        user->open_strokes.clear();
        const QByteArray logout = proto::logout_cmd().toUtf8();
        for (auto& image : images)
            add_cmd(conn, *user, *image, logout, Pay::Logout);
        if (const auto it = sources_.find(conn->source); it != sources_.end() && it->users > 0)
            --it->users;
        emit users_reset();
    }
    conn->deleteLater();
}

// ---------------------------------------------------------------- sending

bool Server::output_full(const Connection* conn) const
{
    return conn->socket && conn->socket->bytesToWrite() + conn->out.size() > max_pending_output;
}

void Server::write_bytes(Connection* conn, QByteArrayView bytes, bool batched)
{
    if (!conn || conn->closed || conn->overrun)
        return;
    ++conn->writes;
    bytes_sent += bytes.size();
    if (conn->sink)
        conn->sink(bytes.toByteArray());
    if (!conn->socket)
        return;
    if (batched && batch_depth_ > 0) {
        if (!conn->queued) {
            conn->queued = true;
            dirty_.push_back(conn);
        }
        conn->out.append(bytes.data(), bytes.size());
        if (conn->out.size() >= qMin<qint64>(64 * 1024, max_pending_output))
            flush(conn);
        return;
    }
    flush(conn);
    send_now(conn, bytes);
}

void Server::flush(Connection* conn)
{
    if (conn->out.isEmpty())
        return;
    send_now(conn, conn->out);
    // A login reply or a burst leaves a large buffer behind: with hundreds
    // of connections it is given back rather than kept.
    if (conn->out.capacity() > 4096)
        conn->out = QByteArray();
    else
        conn->out.resize(0);
}

void Server::flush_all()
{
    // No batch is open now: nothing written from here is batched, so the list
    // does not change while it is walked.
    for (Connection* c : dirty_) {
        c->queued = false;
        if (!c->closed)
            flush(c);
    }
    dirty_.clear();
}

void Server::send_now(Connection* conn, QByteArrayView bytes)
{
    if (conn->closed || conn->overrun)
        return;
    QTcpSocket* socket = conn->socket;
    // While nothing waits in the socket's buffer the bytes go to the kernel
    // at once, so the socket's write notifier stays off; what the kernel does
    // not take is queued behind them. A failed send leaves the error to the
    // socket, which sees it on its own next write or read.
    qint64 done = 0;
    if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t n = ::send(static_cast<int>(socket->socketDescriptor()), bytes.data(),
                                 static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done = n;
    }
    if (done < bytes.size())
        socket->write(bytes.data() + done, bytes.size() - done);
    if (socket->bytesToWrite() > 16 * max_pending_output) {
        // A peer that does not read. Dropped from the event loop, not from
        // inside whatever is writing to it now.
        conn->overrun = true;
        QPointer<Connection> guard(conn);
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (guard && !guard->closed)
                    drop(guard, "not reading");
            },
            Qt::QueuedConnection);
    }
}

void Server::send_line(Connection* receiver, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    write_bytes(receiver, bytes);
}

void Server::send_bytes(Connection* receiver, QByteArrayView line_with_newline)
{
    write_bytes(receiver, line_with_newline);
}

void Server::send_user_info(Connection* receiver, const UserInfo& u) { write_bytes(receiver, user_info_line(u)); }

void Server::send_image_info(Connection* receiver, const ImageInfo& image)
{
    write_bytes(receiver, image_line("image_info", image));
}

void Server::send_user_list(Connection* receiver)
{
    for (const auto& u : users)
        send_user_info(receiver, *u);
}

void Server::send_image_list(Connection* receiver)
{
    for (const auto& image : images)
        send_image_info(receiver, *image);
}

void Server::broadcast_user_info(const UserInfo& user)
{
    const QByteArray line = user_info_line(user);
    for (const auto& u : users)
        if (u->online)
            write_bytes(u->socket, line);
}

void Server::send_max_image_size(Connection* receiver)
{
    send_line(receiver, make_line("max_image_size", qMin(max_image_width, proto::max_image_side),
                                  qMin(max_image_height, proto::max_image_side)));
}

void Server::send_img_cmd_count(Connection* receiver, const ImageInfo& image, bool scmds)
{
    write_bytes(receiver, count_line(scmds ? "img_scmd_count" : "img_cmd_count", image.id,
                                     static_cast<qsizetype>(image.stream(scmds).size())));
}

void Server::append_entries(QByteArray& out, const ImageInfo& image, bool scmds, int from, int to) const
{
    const std::vector<ImageCmd>& list = image.stream(scmds);
    const qsizetype word_size = scmds ? 3 : 2; // "si:" or "i:"
    qsizetype most = 0;
    for (int pos = from; pos < to; ++pos)
        most += pos >= 0 && pos < static_cast<int>(list.size()) ? list[static_cast<size_t>(pos)].text.size() + 64 : 1;
    ReplyWriter w(out, most);
    for (int pos = from; pos < to; ++pos) {
        if (pos < 0 || pos >= static_cast<int>(list.size())) {
            qDebug() << "send_image_cmd index error";
            w.byte('\n');
            continue;
        }
        const ImageCmd& c = list[static_cast<size_t>(pos)];
        w.bytes(scmds ? "si:" : "i:", word_size);
        w.number(image.id);
        w.byte(':');
        w.number(c.user_id);
        w.byte(':');
        w.bytes(c.text.constData(), c.text.size());
        w.byte('\n');
    }
}

QString Server::cmd_line(const ImageInfo& image, bool scmds, qsizetype pos) const
{
    QByteArray line;
    append_entries(line, image, scmds, static_cast<int>(pos), static_cast<int>(pos) + 1);
    line.chop(1);
    return QString::fromUtf8(line);
}

void Server::send_range(Connection* receiver, const ImageInfo& image, bool scmds, int from, int end)
{
    if (!receiver || from >= end)
        return;
    receiver->pending = Connection::PendingRange{&image, scmds, from, end};
    continue_range(receiver);
}

void Server::continue_range(Connection* conn)
{
    if (!conn->pending)
        return;
    Connection::PendingRange& r = *conn->pending;
    while (r.from < r.end && !conn->closed && !conn->overrun && !output_full(conn)) {
        const int stop = qMin(r.from + lines_per_write, r.end);
        scratch_.resize(0);
        append_entries(scratch_, *r.image, r.scmds, r.from, stop);
        write_bytes(conn, scratch_, false);
        r.from = stop;
    }
    if (r.from >= r.end || conn->closed || conn->overrun)
        conn->pending.reset();
}

void Server::send_img_cmds(UserInfo& receiver, const ImageInfo& image, bool scmds, int from, int to)
{
    const int end = clamp_int(to, 0, static_cast<int>(image.stream(scmds).size()));
    send_range(receiver.socket, image, scmds, clamp_int(from, 0, end), end);
    if (scmds)
        return;
    // Only commands show in the user list: what the user was sent of which image.
    receiver.image_id = image.id;
    receiver.num_send = end;
    emit users_changed();
}

// ---------------------------------------------------------------- state

UserInfo* Server::find_user(const QString& name, const QString& pass) const
{
    for (const auto& u : users)
        if (!u->logged_in && u->name == name && u->pass == pass)
            return u.get();
    return nullptr;
}

ImageInfo* Server::find_image(int id) const
{
    for (const auto& image : images)
        if (image->id == id)
            return image.get();
    return nullptr;
}

UserInfo* Server::add_user(std::unique_ptr<UserInfo> user)
{
    const int row = static_cast<int>(users.size());
    emit user_about_to_be_added(row);
    users.push_back(std::move(user));
    emit user_added();
    return users.back().get();
}

std::optional<proto::Refusal> Server::charge(Connection* conn, UserInfo* payer, qint64 cost, const char* what,
                                             const char* full, Pay pay, qint64 ahead)
{
    const qint64 t = now();
    SourceState* address = conn && address_store_rate > 0 ? &source_state(conn->source, t) : nullptr;
    const qint64 over = pay == Pay::Stroke ? stroke_overdraft : 0;
    const bool allowances = pay == Pay::Normal || pay == Pay::Stroke;
    std::optional<proto::Refusal> why;
    QString settings; // of the allowance that refused
    // Every other store leaves room for the logout marks of those logged in.
    if (pay != Pay::Logout && history_bytes + logout_marks_ahead() + ahead + cost > max_history_bytes + over) {
        why = proto::Refusal::HistoryFull;
    } else if (allowances && payer && !payer->store.has_room(t, user_store_rate, user_store_burst + over, cost)) {
        why = proto::Refusal::UserQuota;
        settings = limit_settings("user_store_rate", user_store_rate, "user_store_burst", user_store_burst);
    } else if (allowances && address && !address_room(*address, payer, t, cost, over)) {
        why = proto::Refusal::UserQuota;
        settings = limit_settings("address_store_rate", address_store_rate, "address_store_burst",
                                  address_store_burst);
    }
    if (why) {
        trace(conn,
              QLatin1String(what) + QStringLiteral(": ") +
                  (*why == proto::Refusal::UserQuota ? QStringLiteral("user quota") : QLatin1String(full)),
              true);
        if (!settings.isEmpty() && payer)
            emit output(QStringLiteral("Store refused: ") + payer->name + QStringLiteral(" from ") +
                        (conn ? conn->source : QString()) + QStringLiteral(", past ") + settings);
        else if (!settings.isEmpty() && conn)
            report_login_store_refused(conn); // a new user's record: a login without a user yet
        else if (conn)
            report_history_full(conn);
        // A logged-in client learns that what it sent is not kept. Logins
        // are refused by the caller.
        if (conn && conn->user)
            refuse(conn, *why);
        return why;
    }
    history_bytes += cost;
    if (payer)
        payer->store.pay(t, user_store_rate, cost);
    if (address) {
        address->store.pay(t, address_store_rate, cost);
        if (payer)
            payer->share.pay(t, share_rate(*address), cost);
    }
    return std::nullopt;
}

Server::SourceState& Server::source_state(const QString& source, qint64 t)
{
    if (sources_.size() >= prune_at_)
        prune_sources(t);
    return sources_[source];
}

qint64 Server::share_rate(const SourceState& s) const
{
    return qMax<qint64>(1, address_store_rate / qMax(1, s.users));
}

bool Server::address_room(const SourceState& s, const UserInfo* payer, qint64 t, qint64 cost, qint64 over) const
{
    if (s.store.has_room(t, address_store_rate, address_store_burst + over, cost))
        return true;
    // Past its burst the address still stores for a user within its share,
    // up to twice the burst: the heaviest users are refused first.
    const qint64 burst = address_store_burst;
    if (!payer || !s.store.has_room(t, address_store_rate, 2 * burst + over, cost))
        return false;
    return payer->share.has_room(t, share_rate(s), burst / qMax(1, s.users) + over, cost);
}

bool Server::folds_idle(const SourceState& s, qint64 t) const
{
    for (const Folded& f : s.folds)
        if (f.count > 0 || (f.shown && t - f.shown_at < output_fold_ms))
            return false;
    return true;
}

bool Server::idle(const SourceState& s, qint64 t) const
{
    return s.waiting == 0 && s.users == 0 && s.full_at <= t && s.store.debt_at(t, address_store_rate) == 0 &&
           folds_idle(s, t);
}

void Server::prune_sources(qint64 t)
{
    sources_.removeIf([this, t](const auto& entry) { return idle(entry.value(), t); });
    prune_at_ = qMax<qsizetype>(1024, 2 * sources_.size());
}

void Server::housekeeping()
{
    report_pending(); // what is shown is no longer counted
    prune_sources(now());
    if (sources_.capacity() > 2 * qMax<qsizetype>(sources_.size(), 64))
        sources_.squeeze();
    // Many closed connections leave freed blocks all over the heap; the
    // allocator gives back to the system only what it is asked to.
    if (closed_since_trim_ >= 64) {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
        closed_since_trim_ = 0;
    }
    if (housekeeping_timer_.interval() != housekeeping_ms)
        housekeeping_timer_.setInterval(housekeeping_ms);
}

bool Server::admit(Connection* conn)
{
    SourceState& s = source_state(conn->source, now());
    if (s.waiting >= waiting_per_address) {
        fold_output(conn->source, Fold::Connections,
                    QStringLiteral(", past waiting_per_address ") + QString::number(waiting_per_address));
        refuse(conn, proto::Refusal::TooManyConnections);
        return false;
    }
    const qint64 cost = waiting_cost();
    if (waiting_bytes_ + cost > max_waiting_bytes) {
        trace(conn, QStringLiteral("connection refused: server full"), true);
        fold_output(conn->source, Fold::WaitingFull,
                    QStringLiteral(", past ") + QString::number(max_waiting_bytes / cost) +
                        QStringLiteral(" connections without login"));
        refuse(conn, proto::Refusal::ServerFull, true);
        return false;
    }
    ++s.waiting;
    conn->waiting = true;
    waiting_bytes_ += cost;
    return true;
}

void Server::stop_waiting(Connection* conn)
{
    if (!conn->waiting)
        return;
    conn->waiting = false;
    const qint64 cost = waiting_cost();
    waiting_bytes_ -= cost;
    const auto it = sources_.find(conn->source);
    if (it != sources_.end() && it->waiting > 0)
        --it->waiting;
}

void Server::fold_output(const QString& source, Fold kind, const QString& tail, const QString& single)
{
    const qint64 t = now();
    Folded& f = source_state(source, t).folds[size_t(kind)];
    f.tail = tail;
    ++f.count;
    if (f.shown && t - f.shown_at < output_fold_ms) {
        unreported_.insert(source);
        return;
    }
    if (!single.isEmpty() && f.count == 1) {
        emit output(single);
        f.shown = true;
        f.shown_at = t;
        f.count = 0;
        return;
    }
    show_folded(f, kind, source, t);
}

void Server::show_folded(Folded& f, Fold kind, const QString& source, qint64 t)
{
    static_assert(std::size(fold_texts) == size_t(Fold::Count));
    const FoldText& text = fold_texts[size_t(kind)];
    const QString line = QLatin1String(text.head) + source + QStringLiteral(" (") + QString::number(f.count) +
                         QLatin1String(text.noun) + QLatin1Char(')') + f.tail;
    trace(nullptr, line, true);
    emit output(line);
    f.shown = true;
    f.shown_at = t;
    f.count = 0;
}

void Server::report_pending()
{
    if (unreported_.isEmpty())
        return;
    const qint64 t = now();
    for (auto it = unreported_.begin(); it != unreported_.end();) {
        const auto s = sources_.find(*it);
        bool left = false;
        if (s != sources_.end())
            for (size_t k = 0; k < s->folds.size(); ++k) {
                Folded& f = s->folds[k];
                if (f.count == 0)
                    continue;
                if (t - f.shown_at >= output_fold_ms)
                    show_folded(f, Fold(k), *it, t);
                else
                    left = true;
            }
        it = left ? std::next(it) : unreported_.erase(it);
    }
}

void Server::report_accepted(Connection* conn)
{
    fold_output(conn->source, Fold::Accepted, QString(), QStringLiteral("New client from:") + conn->peer);
}

void Server::report_history_full(Connection* conn)
{
    fold_output(conn->source, Fold::History,
                QStringLiteral(", past max_history_mb ") + QString::number(max_history_bytes >> 20) +
                    QStringLiteral(" (raise it in ZelkChatServer.ini, or save the log and restart)"));
}

void Server::report_login_store_refused(Connection* conn)
{
    fold_output(conn->source, Fold::LoginStore,
                QStringLiteral(", past ") + limit_settings("address_store_rate", address_store_rate,
                                                           "address_store_burst", address_store_burst));
}

QByteArray TextStore::keep(QByteArrayView text)
{
    if (text.isEmpty())
        return text.toByteArray();
    if (text.size() > left_) {
        // Blocks grow from 1 KiB to 64 KiB, so images with few commands stay
        // small; what is left of a block too small for the text is not used.
        block_size_ = std::clamp<qsizetype>(block_size_ * 2, 1024, 64 * 1024);
        left_ = qMax(block_size_, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(left_)));
        next_ = blocks_.back().get();
    }
    std::memcpy(next_, text.data(), static_cast<size_t>(text.size()));
    const QByteArray kept = QByteArray::fromRawData(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
}

bool Server::store(Connection* conn, UserInfo& user, ImageInfo& image, bool scmds, QByteArrayView text, Pay pay)
{
    if (text.size() > proto::max_text_bytes) {
        trace(conn, QStringLiteral("add_img_cmd error: text too long"));
        return false;
    }
    if (charge(conn, &user, cmd_cost(text), "add_img_cmd error", "history full", pay))
        return false;
    image.stream(scmds).push_back(ImageCmd{user.id, image.texts.keep(text)});
    return true;
}

void Server::add_cmd(Connection* conn, UserInfo& user, ImageInfo& image, QByteArrayView text, Pay pay)
{
    if (user.ng)
        return;
    auto& open = user.open_strokes;
    const auto in_stroke = std::find(open.begin(), open.end(), &image);
    if (pay == Pay::Normal && in_stroke != open.end())
        pay = Pay::Stroke;
    if (!store(conn, user, image, false, text, pay))
        return;
    ++user.num_paint;
    switch (proto::stroke_mark(text)) {
    case proto::StrokeMark::Begin:
        if (in_stroke == open.end())
            open.push_back(&image);
        break;
    case proto::StrokeMark::End:
        if (in_stroke != open.end())
            open.erase(in_stroke);
        break;
    case proto::StrokeMark::None: break;
    }
    // The clear's s-command belongs to the stored command: no allowance refuses it.
    if (proto::is_clear_cmd(text))
        store(conn, user, image, true, proto::clear_scmd(static_cast<qint64>(image.cmds.size()) - 1).toUtf8(),
              Pay::Forced);
}

void Server::add_img_cmd(UserInfo& user, ImageInfo& image, QByteArrayView text)
{
    add_cmd(user.socket, user, image, text, Pay::Normal);
}

void Server::add_img_scmd(UserInfo& user, ImageInfo& image, QByteArrayView text)
{
    store(user.socket, user, image, true, text);
}

int Server::next_image_id() const
{
    // The number of images held, unless a loaded image already has that id or
    // a higher one: a new image must never share the id of an older one.
    int id = static_cast<int>(images.size());
    for (const auto& image : images)
        if (image->id >= id && image->id < std::numeric_limits<int>::max())
            id = image->id + 1;
    return id;
}

ImageInfo* Server::new_image(UserInfo& user, int width, int height, const QString& name, int type)
{
    // Each user logged in will leave a logout mark in the new image too.
    const qint64 marks = qint64(user_of_socket.size()) * cmd_cost("logout");
    if (charge(user.socket, &user, record_cost(name), "new_image error", "server full", Pay::Normal, marks))
        return nullptr;
    auto image = std::make_unique<ImageInfo>();
    image->width = width;
    image->height = height;
    image->owner = &user;
    image->id = next_image_id();
    image->name = name.isEmpty() ? QStringLiteral("image") + QString::number(image->id) : name;
    image->type = type;
    images.push_back(std::move(image));
    ImageInfo& img = *images.back();
    trace(user.socket,
          QStringLiteral("new_image: ") + QString::number(width) + QLatin1Char(',') + QString::number(height));
    write_bytes(user.socket, image_line("new_image", img));
    const QByteArray info = image_line("image_info", img);
    for (const auto& u : users)
        if (u->online)
            write_bytes(u->socket, info);
    return &img;
}

void Server::set_login_name(UserInfo& user, const QString& name)
{
    user.name = name;
    user.logged_in = true;
    trace(user.socket, QStringLiteral("login: ") + trace_text(name));
    emit users_reset();
}

// ---------------------------------------------------------------- receiving

void Server::handle_line(Connection* conn, QByteArrayView raw)
{
    const proto::LineFields f(raw);
    const proto::MessageRule* rule = proto::find_rule_utf8(proto::client_messages(), f.field(0));
    if (!rule) {
        if (tracing(conn))
            qDebug().noquote() << QStringLiteral("unknown command error: ") + trace_text(f.line());
        return;
    }
    UserInfo* user = conn->user;
    if (rule->msg != Msg::Login && !user)
        return;
    if (!proto::count_ok(*rule, f.count())) {
        if (rule->count_error && tracing(conn)) {
            if (rule->quote_line)
                qDebug().noquote() << QLatin1String(rule->count_error) + QLatin1Char(' ') + trace_text(f.line());
            else
                qDebug().noquote() << rule->count_error;
        }
        return;
    }
    if (rule->msg == Msg::Login)
        login(conn, f);
    else
        request(*user, f, rule->msg);
}

bool Server::login_allowed(Connection* conn)
{
    if (login_interval_ms <= 0)
        return true;
    const qint64 t = now();
    const qint64 interval = login_interval_ms;
    // Each login takes one interval of the allowance; a source may run up to
    // login_burst intervals ahead of the clock.
    SourceState& s = source_state(conn->source, t);
    const qint64 start = qMax(s.full_at, t);
    if (start - t <= qint64(qMax(login_burst, 1) - 1) * interval) {
        s.full_at = start + interval;
        return true;
    }
    fold_output(conn->source, Fold::LoginRate,
                QStringLiteral(", past login_burst ") + QString::number(login_burst) +
                    QStringLiteral(", login_interval_ms ") + QString::number(login_interval_ms));
    return false;
}

void Server::login(Connection* conn, const proto::LineFields& f)
{
    if (conn->user) {
        trace(conn, QStringLiteral("login error: already logged in"));
        return;
    }
    // Nothing of a connection without a login is traced: a refused name is
    // dropped silently.
    const QString name = proto::no_line_breaks(f.text(1));
    if (name.size() > proto::max_name_length)
        return;
    if (!login_allowed(conn)) {
        refuse(conn, proto::Refusal::LoginRate);
        return;
    }
    // An address that has stored all it may for now cannot log in either:
    // every logout it causes stores marks. Its users within their shares may
    // store up to twice its burst, and may log in again until then.
    if (address_store_rate > 0) {
        const auto it = sources_.constFind(conn->source);
        if (it != sources_.cend() &&
            !it->store.has_room(now(), address_store_rate, 2 * qint64(address_store_burst), 1)) {
            trace(conn, QStringLiteral("login error: user quota"), true);
            report_login_store_refused(conn);
            refuse(conn, proto::Refusal::UserQuota, true);
            return;
        }
    }
    // The user's logout marks will be stored whatever the history holds then:
    // the login is admitted only while they fit beside everyone else's
    // (within the reserve, so known users may still watch a full history).
    const qint64 marks = qint64(images.size()) * cmd_cost("logout");
    if (history_bytes + logout_marks_ahead() + marks > max_history_bytes + logout_reserve()) {
        trace(conn, QStringLiteral("login error: server full"), true);
        report_history_full(conn);
        refuse(conn, proto::Refusal::ServerFull, true);
        return;
    }
    // The share held while the connection waited for its login is given back
    // before the user's record is charged, or a history within that share of
    // its bound would refuse every login although the record fits.
    stop_waiting(conn);
    const QString pass = f.text(2);
    UserInfo* user = find_user(name, pass);
    const bool relogin = user != nullptr;
    if (!relogin) {
        // A refused login is answered and closed: the client learns of it at
        // once instead of waiting for a reply that never comes.
        if (next_user_id == std::numeric_limits<int>::max()) {
            trace(conn, QStringLiteral("login error: no user id left"), true);
            refuse(conn, proto::Refusal::ServerFull);
            return;
        }
        if (const auto why =
                charge(conn, nullptr, record_cost(name), "login error", "server full", Pay::Normal, marks)) {
            // The charge reported the refusal per address, folded like the
            // refusals of the checks above: a flood of logins adds no line per login.
            const bool full = *why == proto::Refusal::HistoryFull;
            refuse(conn, full ? proto::Refusal::ServerFull : *why, true);
            return;
        }
        auto fresh = std::make_unique<UserInfo>();
        fresh->id = next_user_id++;
        user = add_user(std::move(fresh));
    }
    // Only a login that is taken is shown; the pass never reaches the output log.
    emit output(QStringLiteral("login:") + name);
    if (relogin)
        emit output(QStringLiteral("re-login:") + user->name);
    user->socket = conn;
    user->online = true;
    user_of_socket.insert(conn, user);
    conn->user = user;
    ++source_state(conn->source, now()).users;
    if (conn->socket)
        conn->socket->setReadBufferSize(socket_read_buffer);
    if (relogin)
        trace(conn, QStringLiteral("re-login: ") + trace_text(name));
    const QString new_pass = make_pass();
    set_login_name(*user, name);
    send_line(conn, make_line("user_id", user->id));
    send_line(conn, make_line("pass", new_pass));
    user->pass = new_pass;
    send_user_list(conn);
    send_image_list(conn);
    broadcast_user_info(*user);
    send_max_image_size(conn);
    emit users_reset();
}

void Server::request(UserInfo& user, const proto::LineFields& f, Msg msg)
{
    Connection* conn = user.socket;
    auto quoted = [&](const char* text) { return QLatin1String(text) + QLatin1Char(' ') + trace_text(f.line()); };
    auto image_of = [&](const char* not_found) -> ImageInfo* {
        ImageInfo* image = find_image(proto::to_int_utf8(f.field(1)));
        if (!image && not_found && tracing(conn))
            qDebug().noquote() << quoted(not_found);
        return image;
    };
    switch (msg) {
    case Msg::UserList: send_user_list(conn); break;
    case Msg::ImageList: send_image_list(conn); break;
    case Msg::MaxImageSize: send_max_image_size(conn); break;
    case Msg::ImgCmdCount:
    case Msg::ImgScmdCount:
        if (ImageInfo* image = image_of("img_cmd_count image not found error:"))
            send_img_cmd_count(conn, *image, msg == Msg::ImgScmdCount);
        break;
    case Msg::ExecCount:
        user.image_id = proto::to_int_utf8(f.field(1));
        user.num_recv = proto::to_int_utf8(f.field(2));
        user.num_exec = proto::to_int_utf8(f.field(3));
        emit users_changed();
        break;
    case Msg::NewImage: {
        emit output(QString::fromUtf8(f.line()));
        const int width = proto::to_int_utf8(f.field(1));
        const int height = proto::to_int_utf8(f.field(2));
        const int type = proto::to_int_utf8(f.field(4));
        const QString name = proto::no_line_breaks(f.text(3));
        const int max_width = qMin(max_image_width, proto::max_image_side);
        const int max_height = qMin(max_image_height, proto::max_image_side);
        if (user.ng)
            trace(conn, QStringLiteral("new_image error: NG user ") + trace_text(user.name));
        else if (width < 1 || width > max_width || height < 1 || height > max_height || !proto::is_image_type(type) ||
                 name.size() > proto::max_name_length)
            trace(conn, quoted("new_image error:"));
        else
            new_image(user, width, height, name, type);
        break;
    }
    case Msg::AddImgCmd:
        if (ImageInfo* image = image_of("add_img_cmd image not found error"))
            add_img_cmd(user, *image, f.field(2));
        break;
    case Msg::AddImgScmd:
        if (ImageInfo* image = image_of(nullptr); image && !user.ng)
            add_img_scmd(user, *image, f.field(2));
        break;
    case Msg::GetImgCmd:
    case Msg::GetImgScmd: {
        const bool scmds = msg == Msg::GetImgScmd;
        const char* not_found = scmds ? "get_img_scmd image not found error" : "get_img_cmd image not found error";
        if (ImageInfo* image = image_of(not_found))
            send_img_cmds(user, *image, scmds, proto::to_int_utf8(f.field(2)), proto::to_int_utf8(f.field(3)));
        break;
    }
    default: break;
    }
}
