#pragma once
// The Windows faces the programs name ("ＭＳ 明朝", "ＭＳ ゴシック",
// "ＭＳ Ｐゴシック") stand for the IPA fonts that the setup script installs
// (fonts-ipafont-mincho, fonts-ipafont-gothic; made to the same metrics), so
// Japanese texts (sample brush names, tip and texture names, the Japanese UI)
// never show as empty boxes. Start-up calls register_font_substitutes() once,
// after the application object exists and before any window is built.
#include <QString>
#include <QStringList>

// The faces that stand in for a Windows face (empty for a face not replaced).
QStringList font_substitutes_for(const QString& windows_face);
// Registers the substitutes with QFont; calling it again changes nothing.
void register_font_substitutes();
