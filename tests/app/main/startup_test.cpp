// Start-up: default files put in place on a first start, never over the user's
// own, and the language choice from the locale.
#include "app/main/startup.h"
#include "platform/app_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "full_disk.h"

namespace {

// Creates any missing parent folders first, so nested paths such as files/cursor/hand.cur can be
// written, and fails the test if the file cannot be opened.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Returns the "<missing>" marker for a file that cannot be opened, so a copy that never happened
// fails the content checks instead of reading as an empty file.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class StartupFiles : public ::testing::Test {
protected:
    // Points the application folder at a fresh temporary folder for each test; TearDown resets it
    // to an empty path so later tests do not use the deleted folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        set_app_dir_path_for_test(dir.path());
    }
    void TearDown() override { set_app_dir_path_for_test(QString()); }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
};

TEST_F(StartupFiles, MissingFilesAreCopiedAndTheUsersOwnAreKept)
{
    // Each source is stored under "files/" with the same relative name as its destination, and its
    // contents name that file, so a copied file can be told apart from one the test wrote
    // directly.
    for (const QString& name : default_file_names())
        write(path(QStringLiteral("files/") + name), "default " + name.toUtf8());
    write(path(QStringLiteral("cursor/hand.cur")), "mine");
    write(path(QStringLiteral(".ini")), "[ZelkChat]\nuser_name=me\n");

    copy_default_files();

    EXPECT_EQ(read(path(QStringLiteral("cursor/brush.cur"))), "default cursor/brush.cur");
    EXPECT_EQ(read(path(QStringLiteral("cursor/selerase.cur"))), "default cursor/selerase.cur");
    EXPECT_EQ(read(path(QStringLiteral("cursor/hand.cur"))), "mine");
    EXPECT_EQ(read(path(QStringLiteral(".ini"))), "[ZelkChat]\nuser_name=me\n");
    EXPECT_EQ(default_file_names().size(), 8);
}

TEST_F(StartupFiles, TheSettingsTemplateIsPrivate)
{
    write(path(QStringLiteral("files/.ini")), "[ZelkChat]\n");
    // The source template is readable by others (owner read/write, other read), yet the copy must
    // end with mode 0600.
    QFile::setPermissions(path(QStringLiteral("files/.ini")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_TRUE(copy_default_file(QStringLiteral(".ini")));
    struct stat st {};
    ASSERT_EQ(::stat(path(QStringLiteral(".ini")).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StartupFiles, AMissingSourceOrFilesFolderIsPassedOver)
{
    // With no "files" folder the call creates nothing, and the second call copies only the single
    // source that exists.
    copy_default_files(); // no "files" folder at all
    EXPECT_FALSE(QFile::exists(path(QStringLiteral(".ini"))));
    write(path(QStringLiteral("files/cursor/brush.cur")), "b");
    copy_default_files(); // only one source there
    EXPECT_EQ(read(path(QStringLiteral("cursor/brush.cur"))), "b");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("cursor/erase.cur"))));
}

// A full disk on the first start: nothing half-copied is left to be taken for the
// user's own file on the next start.
TEST_F(StartupFiles, AFullDiskLeavesNoPartialCopy)
{
    write(path(QStringLiteral("files/cursor/brush.cur")), QByteArray(5000, 'c'));
    {
        zk_test::disk_full full(100);
        EXPECT_FALSE(copy_default_file(QStringLiteral("cursor/brush.cur")));
    }
    // Hidden files are listed as well, so no leftover temporary file from the failed copy is
    // missed; the retry afterwards must then write all 5000 bytes.
    EXPECT_EQ(QDir(path(QStringLiteral("cursor"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(copy_default_file(QStringLiteral("cursor/brush.cur")));
    EXPECT_EQ(read(path(QStringLiteral("cursor/brush.cur"))), QByteArray(5000, 'c'));
}

TEST(StartupLanguage, JapaneseOnlyForAJapaneseLocale)
{
    EXPECT_TRUE(japanese_locale(QLocale(QLocale::Japanese, QLocale::Japan)));
    EXPECT_FALSE(japanese_locale(QLocale(QLocale::English, QLocale::UnitedStates)));
    // A Chinese locale and the C locale both give false.
    EXPECT_FALSE(japanese_locale(QLocale(QLocale::Chinese, QLocale::China)));
    EXPECT_FALSE(japanese_locale(QLocale::c()));
}

} // namespace
