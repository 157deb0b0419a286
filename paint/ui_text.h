// Which language the paint code's own texts take (default brush blend-mode
// name, parameter names, the name of a duplicated layer): Japanese when the
// default locale's language is Japanese, as the programs choose their texts at
// start-up. A program may override the choice once at start-up.
#pragma once

bool paint_japanese_text();
void set_paint_japanese_text(bool japanese);
