#pragma once
// The programs' modal boxes and file-name questions, behind one interface.
//
// - current_dialogs() is what every box and file dialog of the programs goes
//   through: a scoped_dialogs (tests) when one lives, else the dialogs of the
//   window in charge (window_dialogs: ZelkBase for both clients, the server's main
//   window), else Qt's boxes and dialogs without a parent.
// - Boxes show their text as plain text. The clients' boxes open one at a time and
//   never inside a tick (show_single_box); a box held back answers none.
#include <QString>

class QWidget;

namespace zk {

enum class box_buttons { ok, yes_no };
// The button a box was closed with; none when it never opened. ok is 1, the
// answer the framework's boxes always gave.
enum class box_answer { none = 0, ok = 1, yes, no };
enum class file_question { open, save };

class dialogs {
public:
    virtual ~dialogs() = default;
    virtual box_answer message_box(const QString& caption, const QString& text, box_buttons buttons) = 0;
    // The file chosen, empty when cancelled.
    virtual QString file_name(file_question question, const QString& caption, const QString& filter) = 0;
};

// Qt's boxes and dialogs on a parent (none when null).
class qt_dialogs : public dialogs {
public:
    enum class boxes { one_at_a_time, any };
    explicit qt_dialogs(QWidget* parent = nullptr, boxes b = boxes::one_at_a_time) : m_parent(parent), m_boxes(b) {}
    box_answer message_box(const QString& caption, const QString& text, box_buttons buttons) override;
    QString file_name(file_question question, const QString& caption, const QString& filter) override;

private:
    QWidget* m_parent;
    boxes m_boxes;
};

dialogs& current_dialogs();

// A window's Qt dialogs, parented on it and in use while the window lives (of
// several living windows, the one made last).
class window_dialogs {
public:
    explicit window_dialogs(QWidget* window, qt_dialogs::boxes b = qt_dialogs::boxes::one_at_a_time);
    ~window_dialogs();
    window_dialogs(const window_dialogs&) = delete;
    window_dialogs& operator=(const window_dialogs&) = delete;

private:
    qt_dialogs m_dialogs;
};

// Puts `d` before every window's dialogs while it lives (tests).
class scoped_dialogs {
public:
    explicit scoped_dialogs(dialogs& d);
    ~scoped_dialogs();
    scoped_dialogs(const scoped_dialogs&) = delete;
    scoped_dialogs& operator=(const scoped_dialogs&) = delete;

private:
    dialogs* m_previous;
};

} // namespace zk
