#pragma once
// Small shared pieces of the server window.
//
// The window's modal boxes and file dialogs go through zk::current_dialogs()
// (framework/dialogs.h): the main window's own, or a test's.
#include <QString>
#include <optional>

#include "base/ui_text.h"

enum class LoadStatus;

class QPushButton;
class QWidget;

// An information box with a title and a text.
void information_box(const QString& title, const QString& text);
// A Yes/No question; true for Yes.
bool question_box(const QString& title, const QString& text);

// Title and text of the information box the window shows for a failed load
// (chosen by the Japanese-text flag); none for Ok and NotFound.
struct BoxText {
    QString title;
    QString text;
};
std::optional<BoxText> load_error_box(LoadStatus status);
