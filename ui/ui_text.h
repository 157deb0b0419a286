#pragma once
// The panels pick each text in Japanese or English by the process-wide flag
// chosen at start-up (g_japanese_ui). Both forms are UTF-8 literals.
#include <QString>

#include "app/app.h"

inline QString ja_en_text(const char* japanese, const char* english)
{
    return QString::fromUtf8(g_japanese_ui ? japanese : english);
}
