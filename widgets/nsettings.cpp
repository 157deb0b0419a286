#include "widgets/nsettings.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "base/save_device.h"
#include "platform/app_dir.h"

namespace {
constexpr unsigned private_perms = 0600;
// A settings file larger than this is not read (the program's own stay far below).
constexpr qint64 max_settings_bytes = 16 << 20;
const QString copy_name = QStringLiteral("settings.ini");
const QString copy_dir_prefix = QStringLiteral(".zkset-");

QByteArray read_bounded(const QString& path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = f.read(max_settings_bytes + 1);
    if (bytes.size() > max_settings_bytes) {
        qDebug().noquote() << "settings file too large:" << path;
        return QByteArray();
    }
    return bytes;
}

bool write_whole(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// A private folder (0700) holding a copy of the file; QSettings works on the copy.
// Made in the system's temporary folder, or beside the file when that fails.
QString working_copy(const QString& path)
{
    const QByteArray bytes = read_bounded(path);
    for (const QString& base : {QDir::tempPath(), QFileInfo(path).absolutePath()}) {
        QTemporaryDir dir(base + QLatin1Char('/') + copy_dir_prefix + QStringLiteral("XXXXXX"));
        if (!dir.isValid())
            continue;
        if (write_whole(dir.filePath(copy_name), bytes)) {
            dir.setAutoRemove(false);
            return dir.filePath(copy_name);
        }
    }
    qDebug().noquote() << "settings copy error:" << path;
    return QString();
}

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

NSettings::NSettings(const QString& name)
    : QSettings(working_copy(file_path_for(name)), QSettings::IniFormat), m_path(file_path_for(name))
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
            if (zk::save_data_stream(
                    m_path, [&](QDataStream& out) { out.writeRawData(bytes.constData(), int(bytes.size())); }, why,
                    private_perms))
                m_on_disk = bytes;
            else
                m_error = why;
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
