#include "widgets/nsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core_app.h"
#include "full_disk.h"
#include "platform/app_dir.h"
#include "platform/file.h"
#include "platform/folder_lock.h"

namespace {
struct program_folder {
    QTemporaryDir dir;
    program_folder() { set_app_dir_path_for_test(dir.path()); }
    ~program_folder() { set_app_dir_path_for_test(QString()); }
};
} // namespace

TEST(NSettings, FileInProgramFolderRoundTripsPrivately)
{
    program_folder app;
    {
        NSettings s("options");
        EXPECT_EQ(s.file_path(), app.dir.path() + "/options.ini");
        s.setValue("window/width", 640);
    }
    {
        NSettings s("options");
        EXPECT_EQ(s.value("window/width").toInt(), 640);
    }
    const auto perms = QFile::permissions(app.dir.path() + "/options.ini");
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    NSettings unnamed("");
    EXPECT_EQ(unnamed.file_path(), app.dir.path() + "/.ini");
}

TEST(NSettings, KeysFromOutsideTextMakeNoGroups)
{
    program_folder app;
    const QString host = "evil/../host%20:2220";
    const QString key = NSettings::key_from_text(host);
    EXPECT_FALSE(key.contains('/'));
    EXPECT_NE(NSettings::key_from_text("a/b"), NSettings::key_from_text("a%2Fb"));
    {
        NSettings s("servers");
        s.beginGroup("pass");
        s.setValue(key, "secret");
        s.endGroup();
    }
    NSettings s("servers");
    s.beginGroup("pass");
    EXPECT_EQ(s.childKeys().size(), 1);
    EXPECT_TRUE(s.childGroups().isEmpty());
    EXPECT_EQ(s.value(key).toString(), "secret");
}

namespace {
QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// A full disk when the settings are written back: the file stays byte for byte,
// the failure is traced with its reason, and no working file is left beside it.
TEST(NSettings, FullDiskKeepsTheFile)
{
    program_folder app;
    {
        NSettings s("");
        s.setValue("ZelkChat/user_name", "someone");
        s.setValue("p_server", "1234");
    }
    const QString path = NSettings::file_path_for("");
    const QByteArray before = bytes_of(path);
    ASSERT_TRUE(before.contains("someone"));
    zk_test::debug_capture trace;
    {
        NSettings s("");
        s.setValue("ZelkChat/user_name", "other");
        zk_test::disk_full full;
        EXPECT_FALSE(s.write_back());
        EXPECT_FALSE(s.error().isEmpty());
        s.setValue("ZelkChat/port", 1); // the write-back at the end fails too
    }
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_EQ(trace.captured.filter("settings save error").size(), 2) << trace.captured.join("\n").toStdString();
    EXPECT_EQ(QDir(app.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{".ini"});
    NSettings s("");
    EXPECT_EQ(s.value("ZelkChat/user_name").toString(), "someone");
}

// Reading alone writes nothing; a settings file linked elsewhere is replaced by
// the new file, and what it points at stays as it was.
TEST(NSettings, WritesOnlyChangesAndNeverThroughALink)
{
    program_folder app;
    QTemporaryDir outside;
    const QString elsewhere = outside.filePath("elsewhere.ini");
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ZelkChat]\nport=2220\n");
    }
    const QString path = NSettings::file_path_for("");
    ASSERT_TRUE(QFile::link(elsewhere, path));
    {
        NSettings s("");
        EXPECT_EQ(s.value("ZelkChat/port").toInt(), 2220);
    }
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    {
        NSettings s("");
        s.setValue("ZelkChat/port", 3000);
    }
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(bytes_of(elsewhere), "[ZelkChat]\nport=2220\n");
    EXPECT_EQ(NSettings("").value("ZelkChat/port").toInt(), 3000);
}

namespace {
QStringList entries_of(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

// A file too large to read is kept as the backup when the settings are first
// written; later writes leave that backup alone.
TEST(NSettings, AFileTooLargeToReadIsKeptAsTheBackup)
{
    program_folder app;
    const QString path = NSettings::file_path_for("");
    QByteArray big = "[ZelkChat]\nuser_name=kept\n";
    big += "filler=" + QByteArray((16 << 20) + 1, 'x') + "\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(big), big.size());
    }
    zk_test::debug_capture trace;
    {
        NSettings s("");
        EXPECT_FALSE(s.contains("ZelkChat/user_name"));
        s.setValue("ZelkChat/port", 2220);
    }
    EXPECT_TRUE(trace.has("settings file too large:"));
    EXPECT_EQ(bytes_of(path + ".bak"), big);
    EXPECT_EQ(NSettings("").value("ZelkChat/port").toInt(), 2220);
    {
        NSettings s("");
        s.setValue("ZelkChat/port", 3000);
    }
    EXPECT_EQ(bytes_of(path + ".bak"), big);
    EXPECT_EQ(NSettings("").value("ZelkChat/port").toInt(), 3000);
    // A file that was read is replaced without a backup.
    QFile::remove(path + ".bak");
    {
        NSettings s("");
        s.setValue("ZelkChat/port", 4000);
    }
    EXPECT_EQ(entries_of(app.dir.path()), QStringList{".ini"});
}

// The working copy lives beside the file in a private folder that is gone with the
// settings object; copies left by a program that was killed go at the next start,
// copies in use stay.
TEST(NSettings, WorkingCopiesStayBesideTheFileAndStaleOnesGo)
{
    program_folder app;
    const QString folder = app.dir.path();
    const QString stale = folder + "/.zkset-stale1";
    ASSERT_TRUE(QDir().mkpath(stale));
    {
        QFile f(stale + "/settings.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("p_server=secret\n");
    }
    // A copy another program holds (its folder locked) and a link named like one.
    const QString held = folder + "/.zkset-held01";
    ASSERT_TRUE(QDir().mkpath(held));
    const int lock = zk::sys::lock_folder(held.toStdString(), false);
    ASSERT_GE(lock, 0);
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(outside.filePath("target")));
    ASSERT_TRUE(QFile::link(outside.filePath("target"), folder + "/.zkset-link01"));

    {
        NSettings first("");
        const QFileInfo copy(first.fileName());
        EXPECT_EQ(copy.absoluteDir().absolutePath(), QDir(folder).absoluteFilePath(copy.dir().dirName()));
        EXPECT_TRUE(copy.dir().dirName().startsWith(".zkset-"));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_FALSE(QFile::permissions(copy.absolutePath()) & others);
        EXPECT_FALSE(QFile::permissions(first.fileName()) & others);
        EXPECT_FALSE(QFileInfo::exists(stale));
        EXPECT_TRUE(QFileInfo::exists(held));
        EXPECT_TRUE(QFileInfo(outside.filePath("target")).isDir());
        first.setValue("ZelkChat/port", 2220);
        // A second settings object leaves the first one's copy alone.
        NSettings second("");
        EXPECT_TRUE(QFileInfo::exists(first.fileName()));
        EXPECT_NE(second.fileName(), first.fileName());
    }
    EXPECT_EQ(NSettings("").value("ZelkChat/port").toInt(), 2220);
    EXPECT_EQ(entries_of(folder), (QStringList{".ini", ".zkset-held01", ".zkset-link01"}));
    zk::sys::close_fd(lock); // the program that held it is gone
    NSettings("").value("x");
    EXPECT_EQ(entries_of(folder), (QStringList{".ini", ".zkset-link01"}));
}

TEST(NSettings, WholeNumbersReadIntoTheirRange)
{
    program_folder app;
    NSettings s("");
    struct row {
        const char* text;
        int expected;
    };
    const row rows[] = {{"80", 80},
                        {"-2147483648", 1},
                        {"2147483647", 65535},
                        {"99999999999999", 65535},
                        {"not a number", 7},
                        {"1e9", 7},
                        {"", 7},
                        {"0", 1}};
    for (const row& r : rows) {
        s.setValue("n", QString::fromLatin1(r.text));
        EXPECT_EQ(s.int_value("n", 7, 1, 65535), r.expected) << r.text;
    }
    EXPECT_EQ(s.int_value("missing", 7, 1, 65535), 7);
}
