/*
 * Pairs each listed Windows face with two substitute faces, preferred first.
 * register_font_substitutes clears whatever QFont already substitutes for each face before
 * inserting this list, so repeated calls leave the same result.
 */
#include "ui/fonts.h"

#include <QFont>

namespace {

struct substitute {
    const char* windows_face;
    const char* ipa_faces[2];
};

// The proportional Windows face maps to the proportional IPA face first.
const substitute table[] = {
    {"ＭＳ 明朝", {"IPAMincho", "IPAPMincho"}},
    {"ＭＳ ゴシック", {"IPAGothic", "IPAPGothic"}},
    {"ＭＳ Ｐゴシック", {"IPAPGothic", "IPAGothic"}},
    {"ＭＳ Ｐ明朝", {"IPAPMincho", "IPAMincho"}},
};

} // namespace

// Exact string match; an unlisted face gives an empty list.
QStringList font_substitutes_for(const QString& windows_face)
{
    for (const substitute& s : table)
        if (windows_face == QString::fromUtf8(s.windows_face))
            return {QString::fromUtf8(s.ipa_faces[0]), QString::fromUtf8(s.ipa_faces[1])};
    return {};
}

void register_font_substitutes()
{
    for (const substitute& s : table) {
        const QString face = QString::fromUtf8(s.windows_face);
        QFont::removeSubstitutions(face);
        QFont::insertSubstitutions(face, font_substitutes_for(face));
    }
}
