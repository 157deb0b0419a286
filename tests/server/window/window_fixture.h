#pragma once
// Helpers for the server window tests: a widget application on the offscreen
// platform for the whole test program, a temporary program folder, and the
// window's boxes and file dialogs answered by the test.
#include "platform/app_dir.h"
#include "server/window/main_window.h"
#include "server/window/server_ui.h"
#include "server/server_fixture.h"
#include "fake_dialogs.h"
#include "free_port.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace test {

// The server tests share one program; the window needs a widget application, so
// one is made before any test runs (the core tests take it as their Qt core).
class WidgetAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_server";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
};

// A free TCP port of this machine for a window to listen on (see free_port.h).
using zk_test::free_port;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        set_app_dir_path_for_test(dir.path());
    }

    void TearDown() override
    {
        windows.clear();
        set_app_dir_path_for_test(QString());
        set_japanese_text(false);
    }

    MainWindow& window(std::optional<QStringList> addresses = QStringList{QStringLiteral("127.0.0.1")})
    {
        windows.push_back(std::make_unique<MainWindow>(std::move(addresses)));
        return *windows.back();
    }

    QString ini_path() const { return dir.path() + QStringLiteral("/ZelkChatServer.ini"); }

    QTemporaryDir dir;
    zk_test::fake_dialogs dialogs;
    std::vector<zk_test::fake_dialogs::box>& boxes = dialogs.boxes;
    std::vector<zk_test::fake_dialogs::box>& questions = dialogs.questions;
    bool& answer = dialogs.yes;
    QString& open_path = dialogs.open_answer;
    QString& save_path = dialogs.save_answer;
    std::vector<std::unique_ptr<MainWindow>> windows;
};

} // namespace test
