/*
 * Converts key bindings between virtual-key codes and their two text forms. The named_keys table
 * gives each named code both its key-file name and its QKeySequence name and serves the
 * code-to-text direction (key_name, qt_key_name). key_from_name goes the other way, checking
 * punctuation, single bytes, numpad digits, function keys, arrows and the upper-case names, in
 * that order. binding_text and binding_from_text build and split the key file's form around it,
 * and qt_shortcut_text writes Qt's form.
 */
#include "app/cmd_binding.h"

#include <QStringList>
#include <array>

#include "base/strings.h"

namespace {

struct named_key {
    int code;
    const char* name; // the key file's name (8-bit Shift-JIS)
    const char* qt;   // the name QKeySequence reads
};

// Shift-JIS arrows and the full-width reverse solidus.
#define SJ_UP "\x81\xaa"
#define SJ_DOWN "\x81\xab"
#define SJ_LEFT "\x81\xa9"
#define SJ_RIGHT "\x81\xa8"
#define SJ_YEN_BACKSLASH "\x81\x5f"

// Searched front to back by find_code, so the first entry with a code wins; codes absent here fall
// back to their single byte in key_name and qt_key_name.
constexpr named_key named_keys[] = {
    {112, "F1", "F1"},
    {113, "F2", "F2"},
    {114, "F3", "F3"},
    {115, "F4", "F4"},
    {116, "F5", "F5"},
    {117, "F6", "F6"},
    {118, "F7", "F7"},
    {119, "F8", "F8"},
    {120, "F9", "F9"},
    {121, "F10", "F10"},
    {122, "F11", "F11"},
    {123, "F12", "F12"},
    {vk::up, SJ_UP, "Up"},
    {vk::down, SJ_DOWN, "Down"},
    {vk::left, SJ_LEFT, "Left"},
    {vk::right, SJ_RIGHT, "Right"},
    {vk::page_up, "PageUp", "PgUp"},
    {vk::page_down, "PageDown", "PgDown"},
    {vk::home, "Home", "Home"},
    {vk::end, "End", "End"},
    {vk::backspace, "Backspace", "Backspace"},
    {vk::del, "Delete", "Delete"},
    {vk::insert, "Insert", "Insert"},
    {vk::space, "Space", "Space"},
    {vk::tab, "Tab", "Tab"},
    {vk::esc, "Esc", "Esc"},
    {vk::enter, "Enter", "Return"},
    {97, "num1", "Num+1"},
    {98, "num2", "Num+2"},
    {99, "num3", "Num+3"},
    {100, "num4", "Num+4"},
    {101, "num5", "Num+5"},
    {102, "num6", "Num+6"},
    {103, "num7", "Num+7"},
    {104, "num8", "Num+8"},
    {105, "num9", "Num+9"},
    {vk::num0, "num0", "Num+0"},
    {vk::num_plus, "numplus", "Num++"},
    {vk::num_minus, "num-", "Num+-"},
    {vk::num_mul, "num*", "Num+*"},
    {vk::num_dot, "num.", "Num+."},
    {vk::num_div, "num/", "Num+/"},
    {vk::at, "@", "@"},
    {vk::semicolon, ";", ";"},
    {vk::colon, ":", ":"},
    {vk::comma, ",", ","},
    {vk::period, ".", "."},
    {vk::bracket_l, "[", "["},
    {vk::bracket_r, "]", "]"},
    {vk::slash, "/", "/"},
    {vk::caret, "^", "^"},
    {vk::minus, "-", "-"},
    {vk::yen_backslash, SJ_YEN_BACKSLASH, "\\"},
    {vk::backslash, "\\", "\\"},
};

const named_key* find_code(int code)
{
    for (const named_key& k : named_keys)
        if (k.code == code)
            return &k;
    return nullptr;
}

// The punctuation names come first: they are single bytes (or the two-byte
// reverse solidus) that must not be read as their character codes.
constexpr std::array<std::pair<std::string_view, int>, 12> punctuation = {{
    {"@", vk::at},
    {";", vk::semicolon},
    {":", vk::colon},
    {",", vk::comma},
    {".", vk::period},
    {"[", vk::bracket_l},
    {"]", vk::bracket_r},
    {"/", vk::slash},
    {"^", vk::caret},
    {"-", vk::minus},
    {SJ_YEN_BACKSLASH, vk::yen_backslash},
    {"\\", vk::backslash},
}};

constexpr std::array<std::pair<std::string_view, int>, 17> upper_names = {{
    {"NUMPLUS", vk::num_plus},
    {"NUM-", vk::num_minus},
    {"NUM*", vk::num_mul},
    {"NUM.", vk::num_dot},
    {"NUM/", vk::num_div},
    {"PAGEUP", vk::page_up},
    {"PAGEDOWN", vk::page_down},
    {"HOME", vk::home},
    {"END", vk::end},
    {"BACKSPACE", vk::backspace},
    {"DELETE", vk::del},
    {"INSERT", vk::insert},
    {"SPACE", vk::space},
    {"TAB", vk::tab},
    {"ESC", vk::esc},
    {"ENTER", vk::enter},
    {"ALT", vk::alt},
}};

} // namespace

cmd_binding::cmd_binding(std::string_view name) : key(key_from_name(name)) {}

cmd_binding cmd_modifiers::operator+(const char* name) const
{
    return cmd_binding(alt, shift, ctrl, key_from_name(name));
}

// Examples: 65 is not in the table and gives "A"; vk::page_up gives "PageUp"; 0 and 300 give
// empty.
std::string key_name(int code)
{
    if (const named_key* k = find_code(code))
        return k->name;
    if (code <= 0 || code > 0xFF)
        return std::string();
    return std::string(1, char(code));
}

int key_from_name(std::string_view name)
{
    for (const auto& [text, code] : punctuation)
        if (name == text)
            return code;
    // A byte of 0x80 or above stands for its unsigned value, never a negative code.
    if (name.size() == 1)
        return uint8_t(name[0]);
    // "NUM7" gives num0 + 7 = 103; a fourth character that is not a digit falls through to the
    // later lookups.
    if (name.size() == 4 && name.substr(0, 3) == "NUM" && name[3] >= '0' && name[3] <= '9')
        return vk::num0 + (name[3] - '0');
    // Only F1 to F12 pass. "F0" and "F13" fail the range check and "F01" fails the leading-zero
    // check; each then falls through and ends with 0.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        const int n = zk::string_to_int(std::string(name.substr(1)));
        if (n >= 1 && n <= 12 && name[1] != '0')
            return vk::f1 + n - 1;
    }
    if (name == SJ_UP)
        return vk::up;
    if (name == SJ_DOWN)
        return vk::down;
    if (name == SJ_LEFT)
        return vk::left;
    if (name == SJ_RIGHT)
        return vk::right;
    // These names are upper case only, so the caller must upper-case first, as binding_from_text
    // does.
    for (const auto& [text, code] : upper_names)
        if (name == text)
            return code;
    // Shift and Ctrl map to their modifier codes, which binding_from_text turns into flags rather
    // than a key.
    if (name == "SHIFT")
        return vk::shift;
    if (name == "CTRL")
        return vk::ctrl;
    return 0;
}

// The flags come in the order Ctrl, Alt, Shift. Example: ctrl and shift set with key 83 gives
// "Ctrl + Shift + S".
std::string binding_text(const cmd_binding& b)
{
    std::string s;
    if (b.ctrl)
        s += "Ctrl + ";
    if (b.alt)
        s += "Alt + ";
    if (b.shift)
        s += "Shift + ";
    return s + key_name(b.key);
}

// Example: "ctrl + s" gives the tokens CTRL and S, and so ctrl = 1 and key = 83. A later
// non-modifier token replaces the key, and an unknown one sets it to 0.
cmd_binding binding_from_text(std::string_view text)
{
    cmd_binding b;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const size_t plus = text.find('+', i);
        const size_t end = plus == std::string_view::npos ? text.size() : plus;
        const std::string token = zk::to_upper(zk::trim(std::string(text.substr(i, end - i))));
        // Steps past the '+'; a trailing '+' ends the loop, so no empty token is read after it.
        i = end == text.size() ? end : end + 1;
        const int code = key_from_name(token);
        if (code == vk::alt)
            b.alt = 1;
        else if (code == vk::shift)
            b.shift = 1;
        else if (code == vk::ctrl)
            b.ctrl = 1;
        else
            b.key = code;
    }
    return b;
}

// Examples: vk::enter gives "Return", vk::page_down gives "PgDown", and 83 gives "S".
QString qt_key_name(int code)
{
    if (const named_key* k = find_code(code))
        return QString::fromLatin1(k->qt);
    if (code <= 0 || code > 0xFF)
        return QString();
    return QString(QChar(code));
}

// The flags come in the order Ctrl, Shift, Alt, unlike binding_text. Example: ctrl and alt set
// with vk::f5 gives "Ctrl+Alt+F5".
QString qt_shortcut_text(const cmd_binding& b)
{
    QStringList parts;
    if (b.ctrl)
        parts << "Ctrl";
    if (b.shift)
        parts << "Shift";
    if (b.alt)
        parts << "Alt";
    parts << qt_key_name(b.key);
    return parts.join('+');
}
