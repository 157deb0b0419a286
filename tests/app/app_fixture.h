#pragma once
// A test application model in a temporary program folder: QApplication on the
// offscreen platform, the program folder pointed at a fresh temporary folder
// (so the key file, brush sets and cursors are the test's own), and a c_app.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/view/desktop_host.h"
#include "framework/qt_app.h"
#include "framework/control.h"
#include "platform/app_dir.h"

namespace zk_test {

inline std::string read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

inline void write_bytes(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
}

} // namespace zk_test

// The folder is set up before the model exists; tests may put files there first
// and make the model with make_app().
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zk_test::qt_app();
        ASSERT_TRUE(dir.isValid());
        set_app_dir_path_for_test(dir.path());
        zk::key_state::current().clear();
        zk::set_modifier_query([this] { return mods; });
    }
    void TearDown() override
    {
        app.reset();
        zk::set_modifier_query(nullptr);
        zk::key_state::current().clear();
        set_app_dir_path_for_test(QString());
    }
    c_app& make_app()
    {
        install_desktop_host();
        app = std::make_unique<c_app>();
        return *app;
    }
    QString path(const QString& rel) const { return dir.path() + "/" + rel; }

    QTemporaryDir dir;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    std::unique_ptr<c_app> app;
};

// Records what the model tells its observers, one text per call.
struct recording_ui : c_app_ui, c_brush_ui, c_timer_ui {
    std::vector<std::string>* log;
    std::string name;
    recording_ui(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void on_current_pic_changed(c_pic*) override { log->push_back(name + " pic"); }
    void on_current_view_changed(c_pic_view*) override { log->push_back(name + " view"); }
    void on_tool_changed(int id) override { log->push_back(name + " tool " + std::to_string(id)); }
    void on_timer2() override { log->push_back(name + " timer2"); }
    void on_brush_changed(c_brush_param*, c_brush_param*) override { log->push_back(name + " brush"); }
    void on_param_changed(c_brush_param*, int id) override { log->push_back(name + " param " + std::to_string(id)); }
};
