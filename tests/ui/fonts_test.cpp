#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include "framework/qt_app.h"
#include "ui/fonts.h"

namespace {

TEST(FontSubstitutes, WindowsFacesMapToTheIpaFonts)
{
    zk_test::qt_app();
    register_font_substitutes();
    register_font_substitutes(); // again: the same list, not a doubled one
    // Qt keeps family names in lower case.
    EXPECT_EQ(QFont::substitutes(QStringLiteral("ＭＳ 明朝")),
              (QStringList{QStringLiteral("ipamincho"), QStringLiteral("ipapmincho")}));
    EXPECT_EQ(QFont::substitutes(QStringLiteral("ＭＳ Ｐゴシック")),
              (QStringList{QStringLiteral("ipapgothic"), QStringLiteral("ipagothic")}));
    EXPECT_TRUE(font_substitutes_for(QStringLiteral("Arial")).isEmpty());
}

// On a machine set up by scripts/setup.sh the Japanese sample names have glyphs.
TEST(FontSubstitutes, JapaneseNamesHaveGlyphsWhenTheFontsAreInstalled)
{
    zk_test::qt_app();
    if (!QFontDatabase::families().contains(QStringLiteral("IPAGothic")))
        GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    register_font_substitutes();
    const QFontMetrics m{QFont(QStringLiteral("ＭＳ ゴシック"))};
    for (QChar c : QStringLiteral("迷彩柄ペケ削り筆圧背景色"))
        EXPECT_TRUE(m.inFont(c)) << int(c.unicode());
}

} // namespace
