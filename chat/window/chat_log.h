#pragma once
// The chat log of an image tab: plain text (nothing a peer sends is read as
// markup or a link), the newest line on top.
//
// What holds, whatever peers send:
// - Lines wrap anywhere: a long text without spaces costs a layout in linear
//   time (the lines themselves come cut by chat_log_line).
// - A wrapped line's continuations hang indented (hanging_indent()), so no
//   continuation starts where a line starts: a peer cannot make the rest of
//   its text look like a line of another user.
// - The log keeps at most chat_log_max_lines lines and chat_log_max_chars
//   characters; the oldest (lowest) lines go first.
// - No undo history is kept: the log would otherwise hold every text ever shown.
#include <QTextEdit>

class ChatLog : public QTextEdit {
    Q_OBJECT
public:
    ChatLog();
    // Puts the text at the very top (the caller ends it with "\n").
    void add_text(const QString& text);
    // How far the continuations of a wrapped line stand in, in pixels: two
    // average characters of the log's font.
    int hanging_indent() const;
};
