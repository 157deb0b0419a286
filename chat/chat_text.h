#pragma once
// The chat client's user-visible texts come in English and Japanese; the paint
// library's language choice (made once at start-up) picks one.
#include <QString>

#include "paint/ui_text.h"

inline QString chat_text(const char* english, const char* japanese)
{
    return QString::fromUtf8(paint_japanese_text() ? japanese : english);
}
