/*
 * Checks the application folder path: it never ends in a slash, tests can replace it (the trailing
 * slash is trimmed), and an empty override restores the real one.
 */
#include "platform/app_dir.h"

#include <gtest/gtest.h>

TEST(AppDir, RealFolderAndTestOverride)
{
    const QString real = app_dir_path();
    EXPECT_FALSE(real.isEmpty());
    EXPECT_FALSE(real.endsWith('/'));
    set_app_dir_path_for_test("/tmp/somewhere/");
    EXPECT_EQ(app_dir_path(), "/tmp/somewhere");
    set_app_dir_path_for_test(QString());
    EXPECT_EQ(app_dir_path(), real);
}
