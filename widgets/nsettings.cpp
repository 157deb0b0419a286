#include "widgets/nsettings.h"

#include <QFile>
#include <QUrl>

#include "platform/app_dir.h"

namespace {
constexpr QFileDevice::Permissions private_perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the file empty and private when it does not exist yet (the settings
// writer keeps the permissions of an existing file).
QString prepared(const QString& path)
{
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            f.close();
    }
    if (QFile::exists(path))
        QFile::setPermissions(path, private_perms);
    return path;
}
} // namespace

NSettings::NSettings(const QString& name) : QSettings(prepared(file_path_for(name)), QSettings::IniFormat) {}

NSettings::~NSettings()
{
    sync();
    if (QFile::exists(fileName()))
        QFile::setPermissions(fileName(), private_perms);
}

QString NSettings::file_path_for(const QString& name)
{
    return app_dir_path() + QLatin1Char('/') + name + QStringLiteral(".ini");
}

QString NSettings::key_from_text(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
