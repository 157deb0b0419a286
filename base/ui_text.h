#pragma once
// The programs' user-visible texts come in English and Japanese. One flag per
// process picks the language: Japanese when the default locale's language is,
// unless the program (or a test) sets it, once at start-up.
#include <QString>

bool japanese_text();
void set_japanese_text(bool japanese);

// The English or the Japanese form (both UTF-8 literals), by the flag.
QString ui_text(const char* english, const char* japanese);
