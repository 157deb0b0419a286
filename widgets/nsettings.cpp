#include "widgets/nsettings.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include "base/save_device.h"
#include "platform/app_dir.h"
#include "platform/file.h"
#include "platform/folder_lock.h"

namespace {
constexpr unsigned private_perms = 0600;
// A settings file larger than this is not read (the program's own stay far below).
constexpr qint64 max_settings_bytes = 16 << 20;
const QString copy_name = QStringLiteral("settings.ini");
const QString copy_dir_prefix = QStringLiteral(".zkset-");

// The file's bytes; empty when there is none or it cannot be read, and then
// `unread` tells whether something was there.
QByteArray read_bounded(const QString& path, bool* unread = nullptr)
{
    if (unread)
        *unread = false;
    QFile f(path);
    if (!QFileInfo(path).isFile())
        return QByteArray();
    // One byte past the size or the limit: a small file needs no buffer of the limit's size.
    const QByteArray bytes =
        f.open(QIODevice::ReadOnly) ? f.read(std::min(f.size(), max_settings_bytes) + 1) : QByteArray();
    if (!f.isOpen() || bytes.size() > max_settings_bytes) {
        qDebug().noquote() << (f.isOpen() ? "settings file too large:" : "settings file unreadable:") << path;
        if (unread)
            *unread = true;
        return QByteArray();
    }
    return bytes;
}

bool write_whole(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           f.write(bytes) == bytes.size() && f.flush();
}

// The folders a working copy may live in: beside the file, else the user's own
// runtime folder.
QStringList copy_bases(const QString& path)
{
    QStringList bases{QFileInfo(path).absolutePath()};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && runtime != bases.front())
        bases << runtime;
    return bases;
}

// Removes the working copies in `base` that no living settings object holds.
void remove_stale_copies(const QString& base)
{
    const QDir dir(base);
    const QStringList names = dir.entryList({copy_dir_prefix + QLatin1Char('*')},
                                            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString stale = dir.filePath(name);
        const int lock = zk::sys::lock_folder(stale.toStdString(), false);
        if (lock < 0)
            continue; // in use, or not ours
        if (!QDir(stale).removeRecursively())
            qDebug().noquote() << "settings copy not removed:" << stale;
        zk::sys::close_fd(lock);
    }
}

// A new private folder (0700) under `base`, locked; empty when it cannot be made.
QString locked_copy_folder(const QString& base, int& lock)
{
    // A folder is locked only after it is made: one removed in between by another
    // program's clean-up is given up and another made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTemporaryDir dir(base + QLatin1Char('/') + copy_dir_prefix + QStringLiteral("XXXXXX"));
        if (!dir.isValid())
            return QString();
        dir.setAutoRemove(false);
        lock = zk::sys::lock_folder(dir.path().toStdString(), true);
        if (lock >= 0 && zk::sys::folder_is(dir.path().toStdString(), lock))
            return dir.path();
        if (lock >= 0)
            zk::sys::close_fd(lock);
        lock = -1;
        QDir(dir.path()).removeRecursively();
    }
    return QString();
}
} // namespace

struct NSettings::working_copy {
    QString file; // empty when none could be made
    int lock = -1;
    bool unread = false;
};

NSettings::working_copy NSettings::make_working_copy(const QString& path)
{
    working_copy copy;
    const QByteArray bytes = read_bounded(path, &copy.unread);
    const QStringList bases = copy_bases(path);
    for (const QString& base : bases)
        remove_stale_copies(base);
    for (const QString& base : bases) {
        const QString folder = locked_copy_folder(base, copy.lock);
        if (folder.isEmpty())
            continue;
        if (write_whole(folder + QLatin1Char('/') + copy_name, bytes)) {
            copy.file = folder + QLatin1Char('/') + copy_name;
            return copy;
        }
        QDir(folder).removeRecursively();
        zk::sys::close_fd(copy.lock);
        copy.lock = -1;
    }
    qDebug().noquote() << "settings copy error:" << path;
    return copy;
}

namespace {
// True when `bytes`, read as a settings file of their own, hold every key of `s`
// with its value. (A second QSettings on the working copy itself would share its
// memory instead of reading the disk.)
bool holds_all(const QSettings& s, const QByteArray& bytes)
{
    const QString check_path = QFileInfo(s.fileName()).absolutePath() + QStringLiteral("/check.ini");
    if (!write_whole(check_path, bytes))
        return false;
    QSettings check(check_path, QSettings::IniFormat);
    check.beginGroup(s.group()); // allKeys() counts from the group that is open
    QStringList want = s.allKeys(), have = check.allKeys();
    want.sort();
    have.sort();
    if (check.status() != QSettings::NoError || want != have)
        return false;
    for (const QString& key : want)
        if (s.value(key).toString() != check.value(key).toString())
            return false;
    return true;
}
} // namespace

NSettings::NSettings(const QString& name) : NSettings(file_path_for(name), make_working_copy(file_path_for(name))) {}

NSettings::NSettings(const QString& path, working_copy copy)
    : QSettings(copy.file, QSettings::IniFormat), m_path(path), m_lock(copy.lock), m_keep_old(copy.unread)
{
    m_on_disk = read_bounded(fileName());
}

NSettings::~NSettings()
{
    while (!group().isEmpty())
        endGroup(); // every key is checked, not those of an open group only
    write_back();
    const QDir copy_dir = QFileInfo(fileName()).absoluteDir();
    if (!fileName().isEmpty() && copy_dir.dirName().startsWith(copy_dir_prefix))
        QDir(copy_dir).removeRecursively();
    if (m_lock >= 0)
        zk::sys::close_fd(m_lock);
}

bool NSettings::write_back()
{
    m_error.clear();
    if (fileName().isEmpty()) {
        m_error = QStringLiteral("no working copy");
    } else {
        sync();
        const QByteArray bytes = read_bounded(fileName());
        const bool changed = bytes != m_on_disk || (!bytes.isEmpty() && !QFileInfo(m_path).isFile());
        if (status() == QSettings::AccessError) {
            m_error = QStringLiteral("the settings could not be written");
        } else if (!changed) {
            // Nothing to write (a file that could not be read is not rewritten either).
        } else if (status() != QSettings::NoError || !holds_all(*this, bytes)) {
            m_error = QStringLiteral("the settings could not be written");
        } else {
            QString why;
            // A file that could not be read is kept once, as the backup; later
            // writes leave that backup alone.
            const auto backup =
                m_keep_old ? zk::c_write_stream_temp::backup::keep : zk::c_write_stream_temp::backup::none;
            if (zk::save_data_stream(
                    m_path, [&](QDataStream& out) { out.writeRawData(bytes.constData(), int(bytes.size())); }, why,
                    private_perms, backup)) {
                m_on_disk = bytes;
                m_keep_old = false;
            } else {
                m_error = why;
            }
        }
    }
    if (m_error.isEmpty())
        return true;
    qDebug().noquote() << "settings save error:" << m_path << m_error;
    return false;
}

QString NSettings::file_path_for(const QString& name)
{
    return app_dir_path() + QLatin1Char('/') + name + QStringLiteral(".ini");
}

QString NSettings::key_from_text(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

int NSettings::int_value(const QString& key, int fallback, int lo, int hi) const
{
    bool ok = false;
    const qlonglong v = value(key).toLongLong(&ok);
    return int(std::clamp<qlonglong>(ok ? v : fallback, lo, hi));
}
