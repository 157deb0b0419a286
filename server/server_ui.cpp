/*
 * Supplies one shared, swappable set of dialog functions, which starts as Qt message boxes and
 * file pickers and which reset_server_dialogs restores, along with a helper that picks English or
 * Japanese text and a helper that sizes a button to its caption. The message boxes show text as
 * plain text, so markup-like characters in a message appear exactly as given.
 */
#include "server/server_ui.h"

#include "server/server.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

ServerDialogs default_dialogs()
{
    ServerDialogs d;
    d.information = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    d.question = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        // Only Yes counts as true; any other way of closing the box gives false.
        return box.exec() == QMessageBox::Yes;
    };
    d.open_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        // Qt returns an empty string when the picker is cancelled.
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    d.save_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
    return d;
}

} // namespace

ServerDialogs& server_dialogs()
{
    // Built on the first call; hooks assigned later stay until reset_server_dialogs.
    static ServerDialogs d = default_dialogs();
    return d;
}

// Overwrites every hook, including ones a caller replaced.
void reset_server_dialogs() { server_dialogs() = default_dialogs(); }

QString server_text(const char* english, const char* japanese)
{
    return server_japanese() ? QString::fromUtf8(japanese) : QString::fromUtf8(english);
}

void fit_caption(QPushButton* button)
{
    const QSize hint = button->sizeHint();
    button->setMinimumWidth(hint.width());
    // The width never drops below the caption's hint, and the maximum height is only raised, to
    // the hint if that is taller, never lowered.
    button->setMaximumSize(QWIDGETSIZE_MAX, qMax(hint.height(), button->maximumHeight()));
}
