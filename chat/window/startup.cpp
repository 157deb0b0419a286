/*
 * Prepares the client before any window exists. It picks Japanese or English text from the system
 * locale, calls detect_sse2, installs the paint engine and registers font substitutes. It then
 * copies the default cursor and settings files from the files folder in the application directory
 * to the same relative path in that directory. Each file is copied only when its target is
 * missing.
 */
#include "chat/window/startup.h"

#include "app/app.h"
#include "paint/pic_link.h"
#include "paint/ui_text.h"
#include "picture/blend.h"
#include "platform/app_dir.h"
#include "ui/fonts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

const QStringList& default_file_names()
{
    static const QStringList names = {
        QStringLiteral("cursor/brush.cur"),  QStringLiteral("cursor/erase.cur"),
        QStringLiteral("cursor/hand.cur"),   QStringLiteral("cursor/rotate.cur"),
        QStringLiteral("cursor/spuit.cur"),  QStringLiteral("cursor/selbrush.cur"),
        QStringLiteral("cursor/selerase.cur"), QStringLiteral(".ini"),
    };
    return names;
}

bool copy_default_file(const QString& name)
{
    const QString dir = app_dir_path();
    const QString source = dir + QStringLiteral("/files/") + name;
    const QString target = dir + QLatin1Char('/') + name;
    // An existing target counts as success, so a copy the user changed is kept on every start.
    if (QFileInfo::exists(target))
        return true;
    const QString folder = QFileInfo(target).absolutePath();
    const bool made = QDir().mkpath(folder);
    qDebug().noquote() << QStringLiteral("makepath:") + (made ? QStringLiteral("true") : QStringLiteral("false"));
    // QFile::copy never replaces an existing file, so a target made meanwhile
    // is kept as well.
    if (!QFileInfo(source).isFile() || !QFile::copy(source, target))
        return false;
    // The settings file is left readable and writable by its owner only.
    if (name == QLatin1String(".ini"))
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void copy_default_files()
{
    for (const QString& name : default_file_names())
        copy_default_file(name);
}

bool japanese_locale(const QLocale& locale) { return locale.language() == QLocale::Japanese; }

void prepare_client_start()
{
    g_japanese_ui = japanese_locale(QLocale::system());
    set_paint_japanese_text(g_japanese_ui);
    detect_sse2();
    install_paint_engine();
    register_font_substitutes();
    copy_default_files();
}
