#pragma once
// The chat window in a temporary program folder, offscreen: the chat application
// model and a ZelkChat, message boxes and file dialogs answered by the test's
// fake_dialogs (the movie dialog with movie_answer, by default cancelled). A model with the local user 1, users 2 and 3, and a
// shared image 7 of 64 x 48 is there on request.
#include <QStringList>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

#include "app/view/desktop_host.h"
#include "app/view/video_writer.h"
#include "chat/chat_app.h"
#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/window/chat_pages.h"
#include "chat/window/zelk_chat.h"
#include "framework/control.h"
#include "framework/qt_app.h"
#include "paint/pic_link.h"
#include "platform/app_dir.h"
#include "fake_dialogs.h"
#include "server/server_fixture.h"

#include <QTemporaryDir>

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zk_test::qt_app();
        install_paint_engine();
        ASSERT_TRUE(dir.isValid());
        set_app_dir_path_for_test(dir.path());
        set_japanese_text(false);
        zk::key_state::current().clear();
        zk::set_modifier_query([this] { return mods; });
        dialogs.answer_file = [this](const zk_test::fake_dialogs::file_ask& f) {
            return f.caption == movie_caption ? movie_answer : file_answer;
        };
    }
    void TearDown() override
    {
        window.reset();
        model.reset();
        zk::set_modifier_query(nullptr);
        zk::key_state::current().clear();
        set_app_dir_path_for_test(QString());
    }
    ZelkChat& start()
    {
        install_desktop_host();
        model = std::make_unique<c_chat_app>();
        window = std::make_unique<ZelkChat>();
        return *window;
    }
    // Users 1 (local), 2, 3 and image 7, opened in a tab.
    c_chat_image* open_image()
    {
        model->local_user_id = 1;
        for (int id : {1, 2, 3})
            model->update_user(id, QStringLiteral("user%1").arg(id), true, 7, 0);
        c_chat_image* image = model->update_image(1, 7, 64, 48, QStringLiteral("board"), 0);
        window->client()->open_image(image);
        wait_for_movie_dialogs();
        return image;
    }
    // Image 8 opened in a second tab beside open_image's.
    c_chat_image* open_second_image()
    {
        c_chat_image* image = model->update_image(1, 8, 64, 48, QStringLiteral("other"), 0);
        window->client()->open_image(image);
        wait_for_movie_dialogs();
        return image;
    }
    // The movie dialogs of the tabs opened run from the event loop: waits until
    // every one was shown.
    void wait_for_movie_dialogs()
    {
        EXPECT_TRUE(test::wait_until([this] { return window->pending_recorders() == 0; }));
    }
    // Makes a fresh window over the same settings file.
    void restart()
    {
        window.reset();
        window = std::make_unique<ZelkChat>();
    }

    // The boxes shown, as "title: text".
    QStringList boxes() const
    {
        QStringList out;
        for (const auto& b : dialogs.boxes)
            out << b.title + QStringLiteral(": ") + b.text;
        return out;
    }
    // The captions of the save dialogs other than the movie's.
    QStringList captions() const
    {
        QStringList out;
        for (const auto& f : dialogs.files)
            if (f.caption != movie_caption)
                out << f.caption;
        return out;
    }
    // How often the movie dialog was shown.
    int movie_dialogs() const
    {
        return int(std::count_if(dialogs.files.begin(), dialogs.files.end(),
                                 [](const auto& f) { return f.caption == movie_caption; }));
    }

    static constexpr const char* movie_caption = "save movie";
    zk_test::fake_dialogs dialogs;
    QTemporaryDir dir;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    std::unique_ptr<c_chat_app> model;
    std::unique_ptr<ZelkChat> window;
    QString file_answer;
    QString movie_answer;
};
