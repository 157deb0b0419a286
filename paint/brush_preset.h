// Brush preset text and the 56 built-in presets.
//
// A brush can be given as text: key=value lines that name brush parameters by
// id. Lines end at CR, LF, CR LF or "|"; a line starting with "#" is a comment;
// the key is trimmed, the value is taken as it stands. "b.bitmap_file",
// "b.bitmap_folder", "b.texture_file" and "b.texture_folder" name the tip and
// texture; "b.n10" packs the pressure switches (bit 0 size, bit 1 opacity); any
// other key longer than three bytes names an id from its fourth byte on; its
// value is clamped to the id's range (texts cut) as it is read. A line
// without a terminator is not applied. Applying a text replaces the whole brush:
// every id the text does not set takes its default.
//
// Text is in the local 8-bit encoding, which on this platform is UTF-8; the
// built-in texts are UTF-8 literals. The texts can come from the clipboard and
// from other users, so nothing here trusts them: a bad line only affects itself,
// and the stroke works on the sanitised copy of whatever record results.
#pragma once

#include <string>
#include <vector>

#include <QString>

#include "paint/brush_param.h"

// A byte string in the local 8-bit encoding as QString.
QString to_qstring_local8bit(const std::string& text);

// One line (without its terminator): comment and "=" rules.
void apply_brush_preset_line(c_brush_param& record, const std::string& line);
// One key with its value.
void apply_brush_preset_key(c_brush_param& record, const std::string& key, const std::string& value);
// Sets an id from its text by the id's registered type, in range; an unregistered id
// writes the debug line "set_brush_param error:" with the id and the value.
void set_brush_param_from_text(c_brush_param& record, int id, const std::string& value);

// The record a preset text describes (defaults for everything it leaves out).
c_brush_param brush_preset_record(const std::string& text);

// Parses the text and hands the record to the application model, which writes
// every registered id into the current brush.
void apply_brush_preset(std::string text);

// A built-in preset: the code its sample-list label carries (empty for the
// last three) and its text.
struct brush_preset {
    std::string code;
    std::string text;
};

// The 56 built-in presets in the order they are built (made on first use,
// kept until the program ends).
const std::vector<brush_preset>& default_brush_presets();
