#include "widgets/nsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core_app.h"
#include "full_disk.h"
#include "platform/app_dir.h"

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
