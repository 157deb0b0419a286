#pragma once
// A program folder of a test's own: the built program beside copies of the
// resource folders it reads from the build. A program writes its settings, key
// file, brush sets and colour lists beside itself, so nothing here may lead back
// into the build's folder: the resource folders are real copies, and only the
// program itself (which no program writes) is a hard link, or a copy where the
// two folders are on different file systems.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <initializer_list>
#include <unistd.h>

namespace zk_test {

// The folders a client program reads beside itself.
inline constexpr std::initializer_list<const char*> client_resource_folders = {
    "files", "icon", "brush_bitmap", "texture", "brush_set", "config", "color_list"};

// A copy of the folder `from` and everything in it as `to`.
inline bool copy_folder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        const QFileInfo info = it.fileInfo();
        if (info.isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

// `folder` made (if missing) and holding the program under its built name and a
// copy of each of the resource folders found beside the built program.
inline bool make_program_folder(const QString& folder, const QString& program,
                                std::initializer_list<const char*> resources = client_resource_folders)
{
    if (!QDir().mkpath(folder))
        return false;
    const QFileInfo built(program);
    const QString target = folder + QLatin1Char('/') + built.fileName();
    // A hard link keeps the program's own folder the new one (a symbolic link
    // would lead the program back to the build's folder).
    if (::link(program.toLocal8Bit().constData(), target.toLocal8Bit().constData()) != 0) {
        if (!QFile::copy(program, target))
            return false;
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    for (const char* name : resources) {
        const QString from = built.absolutePath() + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(from).isDir() && !copy_folder(from, folder + QLatin1Char('/') + QLatin1String(name)))
            return false;
    }
    return true;
}

} // namespace zk_test
