#pragma once
// Small shared pieces of the server window.
//
// The modal boxes and file dialogs of the window go through replaceable
// functions, so tests answer them without blocking; the defaults show the
// ordinary Qt boxes and dialogs (boxes show their text as plain text).
#include <QString>
#include <functional>
#include <optional>

#include "base/ui_text.h"

enum class LoadStatus;

class QPushButton;
class QWidget;

struct ServerDialogs {
    // An information box with a title and a text.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
    // A file to open or to save under, or an empty text when none was chosen.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> open_file;
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> save_file;
};

// The process-wide set used by the window and its panels.
ServerDialogs& server_dialogs();
// Puts the default boxes and dialogs back.
void reset_server_dialogs();

// Title and text of the information box the window shows for a failed load
// (chosen by the Japanese-text flag); none for Ok and NotFound.
struct BoxText {
    QString title;
    QString text;
};
std::optional<BoxText> load_error_box(LoadStatus status);
