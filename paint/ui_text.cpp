/*
 * An override set by set_paint_japanese_text wins; otherwise the default locale's language
 * decides.
 */
#include "paint/ui_text.h"

#include <QLocale>

namespace {
int g_override = -1; // -1: follow the default locale
}

bool paint_japanese_text()
{
    if (g_override >= 0)
        return g_override != 0;
    return QLocale().language() == QLocale::Japanese;
}

void set_paint_japanese_text(bool japanese)
{
    g_override = japanese ? 1 : 0;
}
