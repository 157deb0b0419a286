#include "widgets/nsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        EXPECT_EQ(s.fileName(), app.dir.path() + "/options.ini");
        s.setValue("window/width", 640);
    }
    {
        NSettings s("options");
        EXPECT_EQ(s.value("window/width").toInt(), 640);
    }
    const auto perms = QFile::permissions(app.dir.path() + "/options.ini");
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    NSettings unnamed("");
    EXPECT_EQ(unnamed.fileName(), app.dir.path() + "/.ini");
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
