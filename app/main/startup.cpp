/*
 * Prepares the client before its application model exists. It sets the interface language from the
 * system locale and calls the SSE2 check, the paint engine and the font set-up in turn. It then
 * copies each listed default file from the program folder's "files" subfolder to the same relative
 * path, unless a file is already there. A failed copy is logged and passed over.
 */
#include "app/main/startup.h"

#include "app/app.h"
#include "base/save_device.h"
#include "paint/pic_link.h"
#include "base/ui_text.h"
#include "picture/blend.h"
#include "platform/app_dir.h"
#include "ui/fonts.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The default files are a few kilobytes; anything far larger is not one of them.
constexpr qint64 max_default_file_bytes = 16 << 20;
} // namespace

const QStringList& default_file_names()
{
    static const QStringList names = {
        QStringLiteral("cursor/brush.cur"),    QStringLiteral("cursor/erase.cur"),
        QStringLiteral("cursor/hand.cur"),     QStringLiteral("cursor/rotate.cur"),
        QStringLiteral("cursor/spuit.cur"),    QStringLiteral("cursor/selbrush.cur"),
        QStringLiteral("cursor/selerase.cur"), QStringLiteral(".ini"),
    };
    return names;
}

bool copy_default_file(const QString& name)
{
    const QString dir = app_dir_path();
    const QString source = dir + QStringLiteral("/files/") + name;
    const QString target = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(target))
        return true;
    const QString folder = QFileInfo(target).absolutePath();
    // The mkpath result is only logged; a folder that could not be made shows up below as a failed
    // open or save.
    const bool made = QDir().mkpath(folder);
    qDebug().noquote() << QStringLiteral("makepath:") + (made ? QStringLiteral("true") : QStringLiteral("false"));
    QFile in(source);
    // A source that is no regular file, is over 16 << 20 = 16,777,216 bytes, or will not open is
    // refused before anything is written.
    if (!QFileInfo(source).isFile() || in.size() > max_default_file_bytes || !in.open(QIODevice::ReadOnly))
        return false;
    // Reading is capped at the same limit, so a source that grew after the size check is cut at 16
    // MiB rather than read whole.
    const QByteArray bytes = in.read(max_default_file_bytes);
    // The settings may come to hold passes: private from the start.
    const unsigned perms = name == QLatin1String(".ini") ? 0600 : 0644;
    QString why;
    // The bytes go out raw through save_data_stream with the chosen mode; on failure its reason in
    // why is logged and false returned.
    if (zk::save_data_stream(
            target, [&](QDataStream& out) { out.writeRawData(bytes.constData(), int(bytes.size())); }, why, perms))
        return true;
    qDebug().noquote() << "default file copy error:" << target << why;
    return false;
}

void copy_default_files()
{
    // Each name is tried on its own and the results are ignored, so one failed copy does not stop
    // the rest.
    for (const QString& name : default_file_names())
        copy_default_file(name);
}

// Only the language is compared, so Japanese in any territory counts.
bool japanese_locale(const QLocale& locale) { return locale.language() == QLocale::Japanese; }

void prepare_client_start()
{
    set_japanese_text(japanese_locale(QLocale::system()));
    detect_sse2();
    install_paint_engine();
    register_font_substitutes();
    copy_default_files();
}
