#pragma once
// The tests' boxes and file dialogs: while a fake_dialogs lives, every box and
// file question of the programs comes to it (before any window's own), is
// recorded, and is answered at once. Information boxes answer OK, Yes/No
// questions `yes`; file questions answer open_answer or save_answer, or what
// answer_file gives when it is set (empty: cancelled).
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "framework/dialogs.h"

namespace zk_test {

class fake_dialogs : public zk::dialogs {
public:
    struct box {
        QString title;
        QString text;
    };
    struct file_ask {
        zk::file_question question;
        QString caption;
        QString filter;
    };

    zk::box_answer message_box(const QString& caption, const QString& text, zk::box_buttons buttons) override
    {
        if (buttons == zk::box_buttons::ok) {
            boxes.push_back({caption, text});
            return zk::box_answer::ok;
        }
        questions.push_back({caption, text});
        return yes ? zk::box_answer::yes : zk::box_answer::no;
    }
    QString file_name(zk::file_question question, const QString& caption, const QString& filter) override
    {
        files.push_back({question, caption, filter});
        if (answer_file)
            return answer_file(files.back());
        return question == zk::file_question::open ? open_answer : save_answer;
    }

    // The information boxes' texts, in order.
    QStringList texts() const
    {
        QStringList out;
        for (const box& b : boxes)
            out << b.text;
        return out;
    }
    // The file questions as "caption|filter", in order.
    QStringList file_questions() const
    {
        QStringList out;
        for (const file_ask& f : files)
            out << f.caption + QLatin1Char('|') + f.filter;
        return out;
    }

    std::vector<box> boxes;     // information boxes
    std::vector<box> questions; // Yes/No questions
    std::vector<file_ask> files;
    bool yes = true;
    QString open_answer;
    QString save_answer;
    std::function<QString(const file_ask&)> answer_file;

private:
    zk::scoped_dialogs m_in_use{*this};
};

} // namespace zk_test
