#include "server/server.h"

#include "protocol/messages.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <limits>
#include <unistd.h>

using proto::make_line;
using proto::Msg;

namespace {


// Bytes taken from a socket at a time; the line buffer holds at most one line
// cap plus one chunk.
constexpr qint64 read_chunk = 16 * 1024;
// Bytes Qt may hold unread per socket (beyond it the kernel pushes back).
constexpr qint64 socket_read_buffer = 256 * 1024;
// Lines of a range reply put into one write.
constexpr int lines_per_write = 100;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace

Server::Server(QObject* parent) : QTcpServer(parent) {}

Server::~Server()
{
    // Sockets must not call back into a half-destroyed server.
    for (Connection* c : findChildren<Connection*>(Qt::FindDirectChildrenOnly)) {
        if (c->socket)
            c->socket->disconnect(this);
        delete c;
    }
}

QString Server::make_pass()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// ---------------------------------------------------------------- connections

void Server::incomingConnection(qintptr descriptor)
{
    auto* conn = new Connection(this);
    auto* socket = new QTcpSocket(conn);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete conn;
        return;
    }
    socket->setReadBufferSize(socket_read_buffer);
    conn->socket = socket;
    conn->peer = socket->peerAddress().toString();
    emit output(QStringLiteral("New client from:") + conn->peer);
    connect(socket, &QTcpSocket::readyRead, this, [this, conn] { ready_read(conn); });
    connect(socket, &QTcpSocket::disconnected, this, [this, conn] { disconnected(conn); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, conn] {
        if (conn->paused && !conn->closed && conn->socket->bytesToWrite() <= max_pending_output / 2) {
            conn->paused = false;
            process(conn);
        }
    });
    send_line(conn, make_line("hello", proto::no_line_breaks(server_name)));
}

Connection* Server::open_local(std::function<void(const QByteArray&)> sink, const QString& peer)
{
    auto* conn = new Connection(this);
    conn->sink = std::move(sink);
    conn->peer = peer;
    send_line(conn, make_line("hello", proto::no_line_breaks(server_name)));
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

void Server::ready_read(Connection* conn)
{
    process(conn);
}

void Server::process(Connection* conn)
{
    if (conn->in_process || conn->closed)
        return;
    conn->in_process = true;
    QByteArray line;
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
            drop(conn, "line too long");
            break;
        }
        if (!conn->socket)
            break;
        const QByteArray chunk = conn->socket->read(read_chunk);
        if (chunk.isEmpty())
            break;
        conn->buffer.append(chunk);
    }
    conn->in_process = false;
}

void Server::drop(Connection* conn, const char* reason)
{
    qDebug().noquote() << "connection closed:" << reason << conn->peer;
    emit output(QStringLiteral("Client dropped:") + conn->peer + QStringLiteral(" (") + QLatin1String(reason) +
                QLatin1Char(')'));
    QTcpSocket* socket = conn->socket;
    disconnected(conn);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
}

void Server::disconnected(Connection* conn)
{
    if (conn->closed)
        return;
    conn->closed = true;
    if (UserInfo* user = user_of_socket.take(conn)) {
        user->logged_in = false;
        user->online = false;
        if (user->socket == conn)
            user->socket = nullptr;
        emit output(QStringLiteral("Client disconnected:") + conn->peer + QLatin1Char(' ') + user->name);
        broadcast_user_info(*user);
        for (auto& image : images)
            add_img_cmd(*user, *image, QStringLiteral("logout"));
        emit users_reset();
    }
    conn->deleteLater();
}

// ---------------------------------------------------------------- sending

bool Server::output_full(const Connection* conn) const
{
    return conn->socket && conn->socket->bytesToWrite() > max_pending_output;
}

void Server::write_bytes(Connection* conn, const QByteArray& bytes)
{
    if (!conn || conn->closed || conn->overrun)
        return;
    ++conn->writes;
    bytes_sent += bytes.size();
    if (conn->sink)
        conn->sink(bytes);
    if (!conn->socket)
        return;
    conn->socket->write(bytes);
    if (conn->socket->bytesToWrite() > 16 * max_pending_output) {
        // A peer that does not read. Dropped from the event loop, not from
        // inside whatever is writing to it now.
        conn->overrun = true;
        QPointer<Connection> guard(conn);
        QMetaObject::invokeMethod(
            this, [this, guard] { if (guard && !guard->closed) drop(guard, "not reading"); }, Qt::QueuedConnection);
    }
}

void Server::send_line(Connection* receiver, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    write_bytes(receiver, bytes);
}

void Server::send_user_info(Connection* receiver, const UserInfo& u)
{
    send_line(receiver, make_line("user_info", u.id, u.name, u.logged_in, u.image_id, u.num_exec));
}

void Server::send_image_info(Connection* receiver, const ImageInfo& image)
{
    send_line(receiver, make_line("image_info", image.owner ? image.owner->id : -1, image.id, image.width,
                                  image.height, image.name, image.type));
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
    for (const auto& u : users)
        if (u->online)
            send_user_info(u->socket, user);
}

void Server::send_max_image_size(Connection* receiver)
{
    send_line(receiver, make_line("max_image_size", max_image_width, max_image_height));
}

void Server::send_img_cmd_count(Connection* receiver, const ImageInfo& image)
{
    send_line(receiver, make_line("img_cmd_count", image.id, static_cast<int>(image.cmds.size())));
}

void Server::send_img_scmd_count(Connection* receiver, const ImageInfo& image)
{
    send_line(receiver, make_line("img_scmd_count", image.id, static_cast<int>(image.scmds.size())));
}

namespace {

QString entry_line(const char* word, const ImageInfo& image, const std::vector<ImageCmd>& list, qsizetype pos)
{
    if (pos < 0 || pos >= static_cast<qsizetype>(list.size())) {
        qDebug() << "send_image_cmd index error";
        return QString();
    }
    return make_line(word, image.id, list[pos].user_id, list[pos].text);
}

} // namespace

QString Server::cmd_line(const ImageInfo& image, qsizetype pos) const
{
    return entry_line("i", image, image.cmds, pos);
}

QString Server::scmd_line(const ImageInfo& image, qsizetype pos) const
{
    return entry_line("si", image, image.scmds, pos);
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
    QByteArray bytes;
    while (r.from < r.end && !conn->closed && !conn->overrun && !output_full(conn)) {
        const int stop = qMin(r.from + lines_per_write, r.end);
        bytes.clear();
        for (int pos = r.from; pos < stop; ++pos) {
            bytes += (r.scmds ? scmd_line(*r.image, pos) : cmd_line(*r.image, pos)).toUtf8();
            bytes += '\n';
        }
        write_bytes(conn, bytes);
        r.from = stop;
    }
    if (r.from >= r.end || conn->closed || conn->overrun)
        conn->pending.reset();
}

void Server::send_img_cmds(UserInfo& receiver, const ImageInfo& image, int from, int to)
{
    const int end = clamp_int(to, 0, static_cast<int>(image.cmds.size()));
    send_range(receiver.socket, image, false, clamp_int(from, 0, end), end);
    receiver.image_id = image.id;
    receiver.num_send = end;
    emit users_changed();
}

void Server::send_img_scmds(UserInfo& receiver, const ImageInfo& image, int from, int to)
{
    const int end = clamp_int(to, 0, static_cast<int>(image.scmds.size()));
    send_range(receiver.socket, image, true, clamp_int(from, 0, end), end);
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

bool Server::charge(qint64 cost, const char* refused)
{
    if (history_bytes + cost > max_history_bytes) {
        qDebug() << refused;
        return false;
    }
    history_bytes += cost;
    return true;
}

bool Server::store(std::vector<ImageCmd>& list, int user_id, const QString& text)
{
    if (!proto::fits_utf8(text, proto::max_text_bytes)) {
        qDebug() << "add_img_cmd error: text too long";
        return false;
    }
    if (!charge(cmd_cost(text), "add_img_cmd error: history full"))
        return false;
    list.push_back(ImageCmd{user_id, text});
    return true;
}

void Server::add_img_cmd(UserInfo& user, ImageInfo& image, const QString& text)
{
    if (user.ng)
        return;
    if (!store(image.cmds, user.id, text))
        return;
    ++user.num_paint;
    if (text == QLatin1String("p@80"))
        add_img_scmd(user, image, QStringLiteral("p@80,") + QString::number(image.cmds.size() - 1));
}

void Server::add_img_scmd(UserInfo& user, ImageInfo& image, const QString& text)
{
    store(image.scmds, user.id, text);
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
    if (!charge(record_cost(name), "new_image error: server full"))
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
    qDebug().noquote() << "new_image:" << QString::number(width) + QLatin1Char(',') + QString::number(height);
    send_line(user.socket, make_line("new_image", user.id, img.id, img.width, img.height, img.name, img.type));
    for (const auto& u : users)
        if (u->online)
            send_image_info(u->socket, img);
    return &img;
}

void Server::set_login_name(UserInfo& user, const QString& name)
{
    user.name = name;
    user.logged_in = true;
    qDebug().noquote() << "login:" << name;
    emit users_reset();
}

// ---------------------------------------------------------------- receiving

void Server::handle_line(Connection* conn, const QByteArray& raw)
{
    const QString line = proto::decode_line(raw);
    const QStringList f = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    const proto::MessageRule* rule = proto::find_rule(proto::client_messages(), f[0]);
    if (!rule) {
        qDebug().noquote() << "unknown command error:" << line;
        return;
    }
    UserInfo* user = user_of_socket.value(conn);
    if (rule->msg != Msg::Login && !user)
        return;
    if (!proto::count_ok(*rule, f.size())) {
        if (rule->count_error) {
            if (rule->quote_line)
                qDebug().noquote() << rule->count_error << line;
            else
                qDebug().noquote() << rule->count_error;
        }
        return;
    }
    if (rule->msg == Msg::Login)
        login(conn, f);
    else
        request(*user, line, f, rule->msg);
}

void Server::login(Connection* conn, const QStringList& f)
{
    if (user_of_socket.contains(conn)) {
        qDebug() << "login error: already logged in";
        return;
    }
    const QString name = proto::no_line_breaks(f[1]);
    if (name.size() > proto::max_name_length) {
        qDebug() << "login error: name too long";
        return;
    }
    const QString& pass = f[2];
    // The pass never reaches the output log.
    emit output(QStringLiteral("login:") + name);
    UserInfo* user = find_user(name, pass);
    if (user) {
        emit output(QStringLiteral("re-login:") + user->name);
        qDebug().noquote() << "re-login:" << name;
    } else {
        if (next_user_id == std::numeric_limits<int>::max()) {
            qDebug() << "login error: no user id left";
            return;
        }
        if (!charge(record_cost(name), "login error: server full"))
            return;
        auto fresh = std::make_unique<UserInfo>();
        fresh->id = next_user_id++;
        user = add_user(std::move(fresh));
    }
    user->socket = conn;
    user->online = true;
    user_of_socket.insert(conn, user);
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

void Server::request(UserInfo& user, const QString& line, const QStringList& f, Msg msg)
{
    Connection* conn = user.socket;
    auto image_of = [&](const char* not_found) -> ImageInfo* {
        ImageInfo* image = find_image(proto::to_int(f[1]));
        if (!image && not_found)
            qDebug().noquote() << not_found << line;
        return image;
    };
    switch (msg) {
    case Msg::UserList:
        send_user_list(conn);
        break;
    case Msg::ImageList:
        send_image_list(conn);
        break;
    case Msg::MaxImageSize:
        send_max_image_size(conn);
        break;
    case Msg::ImgCmdCount:
        if (ImageInfo* image = image_of("img_cmd_count image not found error:"))
            send_img_cmd_count(conn, *image);
        break;
    case Msg::ImgScmdCount:
        if (ImageInfo* image = image_of("img_cmd_count image not found error:"))
            send_img_scmd_count(conn, *image);
        break;
    case Msg::ExecCount:
        user.image_id = proto::to_int(f[1]);
        user.num_recv = proto::to_int(f[2]);
        user.num_exec = proto::to_int(f[3]);
        emit users_changed();
        break;
    case Msg::NewImage: {
        emit output(line);
        const int width = proto::to_int(f[1]);
        const int height = proto::to_int(f[2]);
        const int type = proto::to_int(f[4]);
        const QString name = proto::no_line_breaks(f[3]);
        if (user.ng)
            qDebug().noquote() << "new_image error: NG user" << user.name;
        else if (width < 1 || width > max_image_width || height < 1 || height > max_image_height ||
                 (type != 0 && type != 3) || name.size() > proto::max_name_length)
            qDebug().noquote() << "new_image error:" << line;
        else
            new_image(user, width, height, name, type);
        break;
    }
    case Msg::AddImgCmd:
        if (ImageInfo* image = image_of("add_img_cmd image not found error"))
            add_img_cmd(user, *image, f[2]);
        break;
    case Msg::AddImgScmd:
        if (ImageInfo* image = image_of(nullptr); image && !user.ng)
            add_img_scmd(user, *image, f[2]);
        break;
    case Msg::GetImgCmd:
        if (ImageInfo* image = image_of("get_img_cmd image not found error"))
            send_img_cmds(user, *image, proto::to_int(f[2]), proto::to_int(f[3]));
        break;
    case Msg::GetImgScmd:
        if (ImageInfo* image = image_of("get_img_scmd image not found error"))
            send_img_scmds(user, *image, proto::to_int(f[2]), proto::to_int(f[3]));
        break;
    default:
        break;
    }
}
