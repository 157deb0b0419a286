#pragma once
// What the application model needs from the desktop around it and from its
// views, without linking either: starting and stopping the window framework,
// the cursor files, a message or a notice to the user, the keys held, and what
// the model asks of the current view (its picture, its view commands).
//
// The views' library provides the desktop host; programs and tests that show
// windows install it before they make the model. Without a host the model runs
// headless: no framework, the standard cursors, messages and notices only
// traced, no keys held, and a current view that has no picture and takes no
// view commands.
#include <QString>
#include <optional>

class QCursor;
class c_pic;
class c_pic_view;
class c_view_cmd_target;
namespace zk {
struct key_state;
}

class c_app_host {
public:
    virtual ~c_app_host() = default;

    // Called by the model's constructor before the cursors load, and by its
    // destructor after the command table has saved.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The cursor in the file at path; none when it cannot be read.
    virtual std::optional<QCursor> load_cursor(const QString& path) = 0;
    // Tells the user text (a box on the desktop).
    virtual void tell(const QString& text) = 0;
    // Shows text in place of the notice before it (the main window's status
    // line on the desktop): no box, so notices in a row never pile up.
    virtual void notice(const QString& text) = 0;
    virtual const zk::key_state& held_keys() = 0;

    virtual c_pic* view_pic(const c_pic_view* view) = 0;
    virtual c_view_cmd_target* view_cmd_target(c_pic_view* view) = 0;
};

// The process-wide host; none (headless) until set. Set it before the model is
// made and leave it while the model lives.
void set_app_host(c_app_host* host);
c_app_host* app_host();
