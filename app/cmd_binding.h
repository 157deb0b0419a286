#pragma once
// Key bindings of commands. A binding is a virtual-key code (the codes of a
// Japanese keyboard layout) with Alt, Shift and Ctrl flags. It has two text
// forms: the key file's ("Ctrl + Shift + S", read back without regard to case)
// and the shortcut text handed to QKeySequence ("Ctrl+Shift+S"). Key names of
// the key file are 8-bit Shift-JIS texts: the arrows and the full-width reverse
// solidus are two bytes each.
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

// Virtual-key codes the program names.
namespace vk {
constexpr int backspace = 8, tab = 9, enter = 13, shift = 16, ctrl = 17, alt = 18, esc = 27, space = 32;
constexpr int page_up = 33, page_down = 34, end = 35, home = 36, left = 37, up = 38, right = 39, down = 40;
constexpr int insert = 45, del = 46;
constexpr int num0 = 96, num_mul = 106, num_plus = 107, num_minus = 109, num_dot = 110, num_div = 111;
constexpr int f1 = 112, f12 = 123;
// The punctuation keys of the Japanese layout.
constexpr int colon = 186, semicolon = 187, comma = 188, minus = 189, period = 190, slash = 191, at = 192;
constexpr int bracket_l = 219, backslash = 220, bracket_r = 221, caret = 222, yen_backslash = 226;
} // namespace vk

struct cmd_binding {
    uint8_t alt = 0;
    uint8_t shift = 0;
    uint8_t ctrl = 0;
    int key = 0;

    cmd_binding() = default;
    cmd_binding(uint8_t alt_, uint8_t shift_, uint8_t ctrl_, int key_)
        : alt(alt_), shift(shift_), ctrl(ctrl_), key(key_)
    {
    }
    // A key name alone, without modifiers.
    explicit cmd_binding(std::string_view key_name);

    bool empty() const { return !alt && !shift && !ctrl && key == 0; }
    bool operator==(const cmd_binding&) const = default;
};

struct cmd_modifiers {
    uint8_t alt = 0;
    uint8_t shift = 0;
    uint8_t ctrl = 0;

    cmd_modifiers operator|(cmd_modifiers o) const
    {
        return {uint8_t(alt | o.alt), uint8_t(shift | o.shift), uint8_t(ctrl | o.ctrl)};
    }
    cmd_binding operator+(int code) const { return cmd_binding(alt, shift, ctrl, code); }
    cmd_binding operator+(const char* key_name) const;
};

// The key file's name of a code; empty for 0 and for codes without a byte form.
std::string key_name(int code);
// The code a key file name stands for; 0 when it means nothing. Multi-letter
// names are matched in upper case.
int key_from_name(std::string_view name);
// "Ctrl + ", "Alt + ", "Shift + " for the flags set, then the key's name.
std::string binding_text(const cmd_binding& b);
// Reads the tokens between "+" signs; the modifier names set flags, the last
// other token gives the key.
cmd_binding binding_from_text(std::string_view text);
// The name QKeySequence knows the key by ("Num+1", "Up", "Return", "PgUp", ...).
QString qt_key_name(int code);
// "Ctrl", "Shift", "Alt" for the flags set, joined with "+", then the key's name.
QString qt_shortcut_text(const cmd_binding& b);
