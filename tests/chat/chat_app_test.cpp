// The chat application model: the process-wide pointers, and the order in which
// its pictures and users go.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/cmd_mgr.h"
#include "base/tablet_base.h"
#include "chat/chat_app.h"
#include "paint/pic_link.h"
#include "platform/app_dir.h"

namespace {

// The model's pixmaps need a GUI application; the chat core needs no widgets.
void gui_app()
{
    static int argc = 1;
    static char name[] = "zk_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
}

} // namespace

TEST(ChatApp, PointersAndPictureRegistry)
{
    gui_app();
    install_paint_engine();
    QTemporaryDir dir;
    set_app_dir_path_for_test(dir.path());
    {
        c_chat_app app;
        EXPECT_EQ(g_chat_app, &app);
        EXPECT_EQ(g_chat_model, &app);
        EXPECT_EQ(g_app_model, &app);
        EXPECT_EQ(zk::g_tablet_all_packets, 0);
        ASSERT_NE(g_cmd_mgr, nullptr);

        app.local_user_id = 2;
        app.update_user(2, "me", true, 0, 0);
        app.update_user(5, "you", true, 0, 0);
        c_chat_image* image = app.update_image(2, 0, 64, 48, "pic", 3);
        const int before = app.pictures.size();
        image->get_user_pic(2, true);
        image->get_user_pic(5, true);
        EXPECT_EQ(app.pictures.size(), before + 2); // the pictures enter the registry
        EXPECT_EQ(chat_find_user(5)->name, "you");
        // Going out of scope with the pictures alive: they go before the users' back ends.
    }
    EXPECT_EQ(g_chat_app, nullptr);
    EXPECT_EQ(g_chat_model, nullptr);
    EXPECT_EQ(g_app_model, nullptr);
    EXPECT_NE(g_cmd_mgr, nullptr); // lives on
    set_app_dir_path_for_test(QString());
}
