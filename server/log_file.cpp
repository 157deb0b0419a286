// The image log file ("*.zclog"): a Qt data stream (big-endian, strings as a
// 32-bit byte count and UTF-16 big-endian code units, 0xFFFFFFFF for a null
// string) holding version 20, the users (name, pass, id) and the images (type
// when the version is above 11, width, height, owner id, id, name, and the
// command history as user id and text).
//
// Reading checks the stream after every record, refuses negative counts and
// counts that the rest of the file cannot hold, and reads into an ImageLog:
// the server takes the content only after the whole file was read, so a
// damaged file adds nothing. Only regular files are read: the counts are
// bounded by the file's size.
//
// Older logs had no limits, and every line the server relays from a loaded
// log must still read as the wire says, so entries are mended on reading
// (counted in ImageLog::mended and reported in the output log) instead of
// refusing the whole file:
// - names longer than proto::max_name_length are cut at a character boundary;
//   names lose their line breaks and their ":" becomes "&+" (escape_name), so
//   a relayed record keeps its field count;
// - a command text longer than proto::max_text_bytes or holding ":" (no
//   client could have sent it) becomes an empty command, so the positions of
//   the others stay; texts lose their line breaks;
// - an image type other than 0 and 3 reads as 0;
// - an image whose width or height is below 1 or above proto::max_image_side
//   is left out (ImageLog::refused): no client could build it;
// - repeated or negative user and image ids get fresh ids (settle_ids).
#include "base/save_device.h"
#include "protocol/protocol.h"
#include "server/server.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <QSet>
#include <limits>

namespace {

// Smallest sizes on file: a user (two empty strings and an id), an image
// block without its type, a command (id and an empty string).
constexpr qint64 min_user_bytes = 12;
constexpr qint64 min_image_bytes = 24;
constexpr qint64 min_cmd_bytes = 8;

qint64 bytes_left(const QIODevice& dev) { return dev.size() - dev.pos(); }

// A name as the wire can carry it: see the top of this file.
QString mended_name(const QString& name)
{
    QString s = proto::escape_name(proto::no_line_breaks(name));
    if (s.size() > proto::max_name_length) {
        qsizetype cut = proto::max_name_length;
        if (s[cut - 1].isHighSurrogate())
            --cut;
        s.truncate(cut);
    }
    return s;
}

// A command text as the wire can carry it: see the top of this file. Counts
// a change in `mended`.
QByteArray mended_text(const QString& text, int& mended)
{
    if (text.contains(QLatin1Char(':')) || !proto::fits_utf8(text, proto::max_text_bytes)) {
        ++mended;
        return QByteArray("");
    }
    if (std::any_of(text.begin(), text.end(), proto::is_line_break)) {
        ++mended;
        return proto::no_line_breaks(text).toUtf8();
    }
    return text.toUtf8();
}

bool size_ok(qint32 side) { return side >= 1 && side <= proto::max_image_side; }

bool count_fits(qint32 count, qint64 left, qint64 min_bytes) { return count >= 0 && count <= left / min_bytes; }

} // namespace

void Server::write_image(QDataStream& out, const ImageInfo& image)
{
    out << qint32(image.width) << qint32(image.height) << qint32(image.owner ? image.owner->id : -1) << qint32(image.id)
        << image.name << qint32(image.cmds.size());
    for (const ImageCmd& c : image.cmds)
        out << qint32(c.user_id) << QString::fromUtf8(c.text);
}

void Server::write_log(QDataStream& out) const
{
    out << qint32(log_version) << qint32(users.size());
    for (const auto& u : users)
        out << u->name << u->pass << qint32(u->id);
    out << qint32(images.size());
    for (const auto& image : images) {
        out << qint32(image->type);
        write_image(out, *image);
    }
}

bool Server::save_log(const QString& path, QString* error)
{
    // The file holds passes: readable by its owner only.
    constexpr unsigned private_perms = 0600;
    QString why;
    if (zk::save_data_stream(
            path, [this](QDataStream& out) { write_log(out); }, why, private_perms))
        return true;
    emit output(QStringLiteral("save log error:") + path + QStringLiteral(": ") + why);
    if (error)
        *error = why;
    return false;
}

bool Server::read_image(QDataStream& in, ImageInfo& image, int& owner_id, int& mended)
{
    qint32 width = 0, height = 0, owner = -1, id = 0, count = 0;
    QString name;
    in >> width >> height >> owner >> id >> name >> count;
    if (in.status() != QDataStream::Ok || !in.device() || in.device()->isSequential() ||
        !count_fits(count, bytes_left(*in.device()), min_cmd_bytes))
        return false;
    image.width = width;
    image.height = height;
    image.id = id;
    image.name = mended_name(name);
    mended += image.name != name;
    owner_id = owner;
    image.cmds.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        qint32 user_id = 0;
        QString text;
        in >> user_id >> text;
        if (in.status() != QDataStream::Ok)
            return false;
        image.cmds.push_back(ImageCmd{user_id, image.texts.keep(mended_text(text, mended))});
    }
    return true;
}

LoadStatus Server::read_log(QIODevice& dev, ImageLog& log)
{
    if (dev.isSequential())
        return LoadStatus::Corrupt;
    QDataStream in(&dev);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok)
        return LoadStatus::Corrupt;
    if (version > log_version)
        return LoadStatus::VersionTooNew;
    log.version = version;

    qint32 user_count = 0;
    in >> user_count;
    if (in.status() != QDataStream::Ok || !count_fits(user_count, bytes_left(dev), min_user_bytes))
        return LoadStatus::Corrupt;
    log.users.reserve(user_count);
    for (qint32 i = 0; i < user_count; ++i) {
        UserInfo u;
        QString name;
        qint32 id = 0;
        in >> name >> u.pass >> id;
        if (in.status() != QDataStream::Ok)
            return LoadStatus::Corrupt;
        u.name = mended_name(name);
        log.mended += u.name != name;
        u.id = id;
        log.users.push_back(std::move(u));
    }

    qint32 image_count = 0;
    in >> image_count;
    if (in.status() != QDataStream::Ok || !count_fits(image_count, bytes_left(dev), min_image_bytes))
        return LoadStatus::Corrupt;
    for (qint32 i = 0; i < image_count; ++i) {
        ImageInfo image;
        if (version > 11) {
            qint32 type = 0;
            in >> type;
            if (in.status() != QDataStream::Ok)
                return LoadStatus::Corrupt;
            image.type = proto::is_image_type(type) ? type : proto::image_five_layers;
            log.mended += image.type != type;
        }
        int owner_id = -1;
        if (!read_image(in, image, owner_id, log.mended))
            return LoadStatus::Corrupt;
        if (!size_ok(image.width) || !size_ok(image.height)) {
            ++log.refused;
            continue;
        }
        log.images.push_back(std::move(image));
        log.owner_ids.push_back(owner_id);
    }
    return LoadStatus::Ok;
}

LoadStatus Server::settle_ids(ImageLog& log) const
{
    constexpr qint64 int_max = std::numeric_limits<int>::max();
    // Users: an id already taken (by a held user or earlier in the file) or
    // negative gets one above the highest. A new user needs an id below the
    // largest int (see login), so a file whose ids end there is refused.
    QSet<int> taken;
    qint64 highest = qint64(next_user_id) - 1;
    for (const auto& u : users) {
        taken.insert(u->id);
        highest = qMax<qint64>(highest, u->id);
    }
    std::vector<UserInfo*> fresh;
    for (UserInfo& u : log.users) {
        if (u.id < 0 || taken.contains(u.id)) {
            fresh.push_back(&u);
            continue;
        }
        taken.insert(u.id);
        highest = qMax<qint64>(highest, u.id);
    }
    for (UserInfo* u : fresh) {
        u->id = static_cast<int>(qMin(++highest, int_max));
        ++log.mended;
    }
    if (highest + 1 >= int_max)
        return LoadStatus::NoIdsLeft;

    // Images: the same, so that every image can be asked for by its id.
    QSet<int> image_ids;
    qint64 highest_image = static_cast<qint64>(images.size()) - 1;
    for (const auto& image : images) {
        image_ids.insert(image->id);
        highest_image = qMax<qint64>(highest_image, image->id);
    }
    for (const ImageInfo& image : log.images)
        if (image.id >= 0)
            highest_image = qMax<qint64>(highest_image, image.id);
    for (ImageInfo& image : log.images) {
        if (image.id < 0 || image_ids.contains(image.id)) {
            if (highest_image >= int_max)
                return LoadStatus::Corrupt;
            image.id = static_cast<int>(++highest_image);
            ++log.mended;
        }
        image_ids.insert(image.id);
    }
    return LoadStatus::Ok;
}

void Server::add_log(ImageLog&& log)
{
    int highest = -1;
    for (UserInfo& u : log.users) {
        auto user = std::make_unique<UserInfo>();
        user->name = std::move(u.name);
        user->pass = std::move(u.pass);
        user->id = u.id;
        history_bytes += record_cost(user->name);
        add_user(std::move(user));
    }
    for (const auto& u : users)
        highest = qMax(highest, u->id);
    next_user_id = qMax(next_user_id, highest == std::numeric_limits<int>::max() ? highest : highest + 1);
    for (size_t i = 0; i < log.images.size(); ++i) {
        auto image = std::make_unique<ImageInfo>(std::move(log.images[i]));
        image->owner = nullptr;
        for (const auto& u : users)
            if (u->id == log.owner_ids[i]) {
                image->owner = u.get();
                break;
            }
        history_bytes += record_cost(image->name);
        for (const ImageCmd& c : image->cmds)
            history_bytes += cmd_cost(c.text);
        images.push_back(std::move(image));
    }
    emit users_reset();
}

LoadStatus Server::load_log(const QString& path)
{
    // Checked before opening: opening a pipe would wait for a writer.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        emit output(QStringLiteral("load log error:") + path +
                    QStringLiteral(": not a regular file; nothing was loaded"));
        return LoadStatus::Corrupt;
    }
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return LoadStatus::NotFound;
    ImageLog log;
    LoadStatus status = read_log(file, log);
    if (status == LoadStatus::Ok)
        status = settle_ids(log);
    switch (status) {
    case LoadStatus::Ok:
        emit output(QStringLiteral("load log:") + path + QStringLiteral(": ") + QString::number(log.users.size()) +
                    QStringLiteral(" users, ") + QString::number(log.images.size()) + QStringLiteral(" images"));
        if (log.mended > 0)
            emit output(QStringLiteral("load log:") + path + QStringLiteral(": ") + QString::number(log.mended) +
                        QStringLiteral(" entries changed to what clients can be sent (names cut or escaped, "
                                       "texts emptied, types or ids replaced)"));
        if (log.refused > 0)
            emit output(QStringLiteral("load log:") + path + QStringLiteral(": ") + QString::number(log.refused) +
                        QStringLiteral(" images left out: no client can build their size"));
        add_log(std::move(log));
        break;
    case LoadStatus::NoIdsLeft:
        emit output(QStringLiteral("load log error:") + path +
                    QStringLiteral(": its user ids leave no id for new users; nothing was loaded"));
        break;
    case LoadStatus::VersionTooNew:
        emit output(QStringLiteral("load log error:") + path + QStringLiteral(": please update to new version"));
        break;
    case LoadStatus::Corrupt:
        emit output(QStringLiteral("load log error:") + path +
                    QStringLiteral(": the file is damaged or cut short; nothing was loaded"));
        break;
    case LoadStatus::NotFound: break;
    }
    return status;
}
