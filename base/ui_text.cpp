/*
 * Picks the UI language: a value set through set_japanese_text wins, otherwise the default
 * QLocale's language decides each call.
 */
#include "base/ui_text.h"

#include <QLocale>

namespace {
int g_override = -1; // -1: follow the default locale
}

bool japanese_text()
{
    if (g_override >= 0)
        return g_override != 0;
    return QLocale().language() == QLocale::Japanese;
}

void set_japanese_text(bool japanese) { g_override = japanese ? 1 : 0; }

QString ui_text(const char* english, const char* japanese)
{
    return QString::fromUtf8(japanese_text() ? japanese : english);
}
