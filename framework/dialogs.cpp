/*
 * Routes message boxes and file questions to one dialogs object chosen at call time.
 * scoped_dialogs install an override and restore the previous one on destruction, so they must end
 * in reverse order. Without an override, the most recently made living window_dialogs is used, and
 * otherwise a parentless qt_dialogs.
 */
#include "framework/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <vector>

#include "framework/slot_guard.h"

namespace zk {

namespace {

// The living windows' dialogs, the last made at the back.
std::vector<dialogs*>& windows()
{
    static std::vector<dialogs*> list;
    return list;
}

dialogs* g_scoped = nullptr;

} // namespace

box_answer qt_dialogs::message_box(const QString& caption, const QString& text, box_buttons buttons)
{
    const auto show = [&] {
        const bool yes_no = buttons == box_buttons::yes_no;
        QMessageBox box(yes_no ? QMessageBox::Question : QMessageBox::Information, caption, text,
                        yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, m_parent);
        box.setTextFormat(Qt::PlainText);
        const int pressed = box.exec();
        if (!yes_no)
            return box_answer::ok;
        return pressed == QMessageBox::Yes ? box_answer::yes : box_answer::no;
    };
    // In one-at-a-time mode the box runs through show_single_box; answer keeps none unless the
    // lambda actually runs.
    if (m_boxes == boxes::any)
        return show();
    box_answer answer = box_answer::none;
    show_single_box(text, [&] {
        answer = show();
        return 1;
    });
    return answer;
}

QString qt_dialogs::file_name(file_question question, const QString& caption, const QString& filter)
{
    return question == file_question::open ? QFileDialog::getOpenFileName(m_parent, caption, QString(), filter)
                                           : QFileDialog::getSaveFileName(m_parent, caption, QString(), filter);
}

dialogs& current_dialogs()
{
    static qt_dialogs fallback;
    if (g_scoped)
        return *g_scoped;
    return windows().empty() ? fallback : *windows().back();
}

window_dialogs::window_dialogs(QWidget* window, qt_dialogs::boxes b) : m_dialogs(window, b)
{
    windows().push_back(&m_dialogs);
}

// Removing by address lets windows close in any order, not just the last one made.
window_dialogs::~window_dialogs() { std::erase(windows(), &m_dialogs); }

scoped_dialogs::scoped_dialogs(dialogs& d) : m_previous(g_scoped) { g_scoped = &d; }

scoped_dialogs::~scoped_dialogs() { g_scoped = m_previous; }

} // namespace zk
