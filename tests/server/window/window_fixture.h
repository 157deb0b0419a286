#pragma once
// Helpers for the server window tests: a widget application on the offscreen
// platform for the whole test program, a temporary program folder, and the
// window's boxes and file dialogs answered by the test.
#include "platform/app_dir.h"
#include "server/window/main_window.h"
#include "server/window/server_ui.h"
#include "server/server_fixture.h"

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

// A free TCP port of this machine (nothing listens on it when this returns).
inline quint16 free_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

struct Box {
    QString title;
    QString text;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        set_app_dir_path_for_test(dir.path());
        ServerDialogs& d = server_dialogs();
        d.information = [this](QWidget*, const QString& title, const QString& text) { boxes.push_back({title, text}); };
        d.question = [this](QWidget*, const QString& title, const QString& text) {
            questions.push_back({title, text});
            return answer;
        };
        d.open_file = [this](QWidget*, const QString& caption, const QString& filter) {
            file_dialogs << caption + QLatin1Char('|') + filter;
            return open_path;
        };
        d.save_file = [this](QWidget*, const QString& caption, const QString& filter) {
            file_dialogs << caption + QLatin1Char('|') + filter;
            return save_path;
        };
    }

    void TearDown() override
    {
        windows.clear();
        reset_server_dialogs();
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
    std::vector<Box> boxes;
    std::vector<Box> questions;
    QStringList file_dialogs;
    bool answer = true;
    QString open_path;
    QString save_path;
    std::vector<std::unique_ptr<MainWindow>> windows;
};

} // namespace test
