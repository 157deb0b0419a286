#include "chat/window/chat_log.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "chat/chat_tab.h"

ChatLog::ChatLog()
{
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setUndoRedoEnabled(false);
}

int ChatLog::hanging_indent() const { return 2 * std::max(1, fontMetrics().averageCharWidth()); }

void ChatLog::add_text(const QString& text)
{
    QTextDocument* doc = document();
    // The cursor's moves and edits go in edit blocks: outside one, each would
    // lay out (shape) the line it lands on to know its x, a long line's whole
    // text. Each edit block is one change of the document's layout.
    QTextCursor c(doc); // at the start
    c.beginEditBlock();
    // Each line: its first line at the margin, the rest stand in. Text put in
    // front of the first block takes that block's format, so the format is set
    // there only when it differs (the first line, a new font): a format changed
    // after the text would cost a second layout of the document's changes.
    const int indent = hanging_indent();
    QTextBlockFormat hang = c.blockFormat();
    if (hang.leftMargin() != indent || hang.textIndent() != -indent) {
        hang.setLeftMargin(indent);
        hang.setTextIndent(-indent);
        c.setBlockFormat(hang);
    }
    c.insertText(text);
    c.endEditBlock();

    // Every line ends with "\n", so the last block is the empty one after it.
    const int lines = doc->blockCount() - 1;
    if (lines <= chat_log_max_lines && doc->characterCount() <= chat_log_max_chars)
        return;
    int cut = doc->characterCount();
    if (lines > chat_log_max_lines)
        cut = doc->findBlockByNumber(chat_log_max_lines).position();
    if (doc->characterCount() > chat_log_max_chars)
        cut = std::min(cut, doc->findBlock(int(chat_log_max_chars)).position());
    // The newest line stays, whatever its length.
    cut = std::max(cut, doc->begin().next().position());
    // Apart from the new line: one change over the whole document would lay
    // it all out again.
    c.beginEditBlock();
    c.setPosition(cut);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.endEditBlock();
}
