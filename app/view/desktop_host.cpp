/*
 * Gives the application model its desktop services through one c_desktop_host held in a
 * function-local static. These cover framework start and stop, cursor loading, message boxes,
 * status-bar notices, held keys and access to picture views.
 */
#include "app/view/desktop_host.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QStatusBar>

#include "app/app_host.h"
#include "app/view/pic_view.h"
#include "app/view_cmds.h"
#include "base/trace.h"
#include "framework/application.h"
#include "framework/control.h"
#include "framework/cursor.h"

namespace {

// The main window the user works in: the active one, else a visible one.
QMainWindow* main_window()
{
    // The active window's top-level main window wins; otherwise the last visible main window in
    // Qt's top-level list is used.
    if (QWidget* active = QApplication::activeWindow())
        if (auto* w = qobject_cast<QMainWindow*>(active->window()))
            return w;
    QMainWindow* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<QMainWindow*>(top); w && w->isVisible())
            found = w;
    return found;
}

class c_desktop_host : public c_app_host {
public:
    void start() override { zk::init_framework(); }
    void stop() override { zk::done_framework(); }
    std::optional<QCursor> load_cursor(const QString& path) override { return zk::load_cursor_file(path); }
    void tell(const QString& text) override { zk::message_box(text, QString()); }
    void notice(const QString& text) override
    {
        // Without any main window, the notice goes to the trace.
        if (QMainWindow* w = main_window())
            w->statusBar()->showMessage(text);
        else
            zk::trace("notice: " + text.toStdString());
    }
    const zk::key_state& held_keys() override { return zk::held_keys(); }
    c_pic* view_pic(const c_pic_view* view) override { return view->pic; }
    // This is null for a view that is not a command target.
    c_view_cmd_target* view_cmd_target(c_pic_view* view) override { return dynamic_cast<c_view_cmd_target*>(view); }
};

} // namespace

void install_desktop_host()
{
    // One host lives until program exit; a second call passes the same pointer again.
    static c_desktop_host host;
    set_app_host(&host);
}
