/*
 * Finds the program folder in three steps: a folder set by a test, then Qt's application path,
 * then the folder of the running executable when no application object exists yet.
 */
#include "platform/app_dir.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString& test_dir()
{
    static QString dir;
    return dir;
}
} // namespace

QString app_dir_path()
{
    if (!test_dir().isEmpty())
        return test_dir();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

void set_app_dir_path_for_test(const QString& dir)
{
    QString d = dir;
    // A lone "/" is kept; "/tmp/x//" becomes "/tmp/x".
    while (d.size() > 1 && d.endsWith(QLatin1Char('/')))
        d.chop(1);
    test_dir() = d;
}

std::string to_std_string(const QString& text) { return text.toLocal8Bit().toStdString(); }
