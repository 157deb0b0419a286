/*
 * Implements the wire helpers declared in protocol/protocol.h. Received lines are read into
 * trimmed text or fields, and LineFields and to_int_utf8 take a byte path that gives the same
 * results as the QString path without copying. Peer text is prepared for widgets and traces
 * through the one peer_char classification. Texts and names are escaped for the wire, and server
 * texts and connection codes are built and read. The character mapping uses one pair of tables,
 * built on first use, which both the scramble and the decode functions read.
 */
#include "protocol/protocol.h"

#include <algorithm>
#include <initializer_list>
#include <array>

namespace proto {

QString decode_line(const QByteArray& line) { return QString::fromUtf8(line).trimmed(); }

// KeepEmptyParts keeps field positions: "a::b" gives three fields, the middle one empty.
QStringList split_line(const QByteArray& line) { return decode_line(line).split(QLatin1Char(':'), Qt::KeepEmptyParts); }

int to_int(const QString& field)
{
    bool ok = false;
    const int v = field.toInt(&ok, 10);
    // A failed parse reads as 0, so "abc", an overflowing "99999999999" and "0" all give 0.
    return ok ? v : 0;
}

int to_int_utf8(QByteArrayView field)
{
    // Plain short decimals (all that a client sends) directly; the rest as text,
    // so both forms of a field always read alike.
    qsizetype i = field.size() > 0 && field[0] == '-' ? 1 : 0;
    // At most 9 digits keep v * 10 + d within int (999999999 fits). A lone "-" skips this branch,
    // and "12a" stops the loop at i = 2, so both go to to_int and read as it reads them; "-42"
    // returns -42 here.
    if (field.size() > i && field.size() - i <= 9) {
        int v = 0;
        for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
            v = v * 10 + (field[i] - '0');
        if (i == field.size())
            return field[0] == '-' ? -v : v;
    }
    return to_int(QString::fromUtf8(field));
}

namespace {

bool ascii_edge(char c)
{
    // Visible ASCII: no white space that trimming would remove, no start of a
    // multi-byte sequence.
    return c > 0x20 && c < 0x7f;
}

} // namespace

LineFields::LineFields(QByteArrayView raw)
{
    // Only an empty or already clean line is viewed in place. Otherwise decode_line trims it and
    // replaces invalid bytes, and decoded_ holds the re-encoded copy that line_ and the fields
    // view into.
    if (raw.isEmpty() || (ascii_edge(raw.front()) && ascii_edge(raw.back()) && raw.isValidUtf8())) {
        line_ = raw;
    } else {
        decoded_ = decode_line(raw.toByteArray()).toUtf8();
        line_ = decoded_;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype colon = line_.indexOf(':', from);
        const qsizetype end = colon < 0 ? line_.size() : colon;
        // Fields beyond max_fields are only counted: "a:b:c:d:e:f:g:h" keeps six views and count()
        // gives 8. An empty line gives one empty field, as split_line does.
        if (count_ < max_fields)
            fields_[count_] = line_.sliced(from, end - from);
        ++count_;
        if (colon < 0)
            break;
        from = colon + 1;
    }
}

PeerChar peer_char(QChar c)
{
    const char16_t u = c.unicode();
    // Tested before the control ranges because 0x85 also lies in the C1 range and would otherwise
    // be classed as Control.
    if (u == 0x85 || u == 0x2028 || u == 0x2029)
        return PeerChar::LineBreak;
    if (u < 0x20 || (u >= 0x7f && u < 0xa0))
        return PeerChar::Control;
    if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c)
        return PeerChar::Direction;
    return PeerChar::Plain;
}

namespace {

// How many UTF-16 units of the text are kept when at most max_chars may show:
// a cut never splits a surrogate pair.
qsizetype kept_units(QStringView text, qsizetype max_chars)
{
    if (max_chars < 0 || text.size() <= max_chars)
        return text.size();
    qsizetype n = max_chars;
    // With max_chars 3 on "ab" followed by a surrogate pair, text[2] is a high surrogate, so n
    // becomes 2 and the pair is dropped whole.
    if (n > 0 && text[n - 1].isHighSurrogate())
        --n;
    return n;
}

QString trace_text(QStringView text, qsizetype max_chars, const QString& cut_note)
{
    QString out;
    const qsizetype shown = kept_units(text, max_chars);
    out.reserve(shown + 16);
    for (qsizetype i = 0; i < shown; ++i) {
        const char16_t u = text[i].unicode();
        // The backslash is doubled first, so a literal "\x41" in peer text traces as "\\x41" and
        // cannot pass for an escape.
        if (u == '\\') {
            out += QLatin1String("\\\\");
            continue;
        }
        if (peer_char(text[i]) == PeerChar::Plain)
            out += text[i];
        else if (u < 0x100)
            out += QLatin1String("\\x") + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
        else
            out += QLatin1String("\\u") + QString::number(u, 16).rightJustified(4, QLatin1Char('0'));
    }
    if (shown < text.size())
        out += QLatin1String("...(") + cut_note + QLatin1Char(')');
    return out;
}

} // namespace

QString shown_text(QStringView text, qsizetype max_chars)
{
    const qsizetype kept = kept_units(text, max_chars);
    const QStringView head = text.first(kept);
    QString out;
    // Text that is all plain is copied without building it character by character.
    if (std::all_of(head.begin(), head.end(), [](QChar c) { return peer_char(c) == PeerChar::Plain; })) {
        out = head.toString();
    } else {
        out.reserve(kept);
        for (const QChar c : head) {
            const char16_t u = c.unicode();
            switch (peer_char(c)) {
            case PeerChar::Plain: out += c; break;
            // The control pictures of the C0 block stand for C0 controls and DEL.
            case PeerChar::Control:
                // A tab (0x09) becomes U+2409 and DEL becomes U+2421; C1 codes such as 0x9b have
                // no picture and show as U+FFFD.
                out += u < 0x20    ? QChar(char16_t(0x2400 + u))
                       : u == 0x7f ? QChar(char16_t(0x2421))
                                   : QChar(char16_t(0xfffd));
                break;
            case PeerChar::LineBreak: out += QChar(char16_t(0x2424)); break;
            // Direction controls append nothing, so they vanish from the shown text.
            case PeerChar::Direction: break;
            }
        }
    }
    if (kept < text.size())
        out += QStringLiteral("\u2026(") + QString::number(text.size()) + QStringLiteral(" characters)");
    return out;
}

namespace {

// Characters that show nothing, or nothing a reader tells from a blank.
bool invisible_in_name(char32_t u)
{
    if (u == 0x034f || u == 0x115f || u == 0x1160 || u == 0x17b4 || u == 0x17b5 || u == 0x2800 || u == 0x3164 ||
        u == 0xffa0 || (u >= 0x180b && u <= 0x180f) || (u >= 0xfe00 && u <= 0xfe0f) || (u >= 0xe0000 && u <= 0xe0fff) ||
        (u >= 0x2060 && u <= 0x206f) || (u >= 0xfff0 && u <= 0xfff8))
        return true;
    switch (QChar::category(u)) {
    case QChar::Other_Format: return true;
    // The two ordinary spaces stay visible inside a name; all other space separators are written
    // out.
    case QChar::Separator_Space: return u != 0x20 && u != 0x3000;
    default: return false;
    }
}

} // namespace

QString shown_name(QStringView name)
{
    // The ends first: a blank there is invisible whatever it is.
    qsizetype first = 0, last = name.size();
    // isSpace marks the blanks at the ends; even U+0020 there is written out, so " bob" shows as
    // "<U+0020>bob".
    while (first < last && name[first].isSpace())
        ++first;
    while (last > first && name[last - 1].isSpace())
        --last;
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size();) {
        char32_t u = name[i].unicode();
        qsizetype n = 1;
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(name[i], name[i + 1]);
            n = 2;
        }
        // peer_char sees only single units, so a surrogate pair is judged by invisible_in_name
        // alone. A lone surrogate takes the single-unit path.
        const PeerChar kind = n == 1 ? peer_char(name[i]) : PeerChar::Plain;
        if (i < first || i >= last || kind == PeerChar::Direction || (kind == PeerChar::Plain && invisible_in_name(u)))
            out += QStringLiteral("<U+") + QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('>');
        else
            out += shown_text(name.sliced(i, n));
        i += n;
    }
    return out;
}

QString trace_text(QStringView text, qsizetype max_chars)
{
    return trace_text(text, max_chars, QString::number(text.size()) + QLatin1String(" characters"));
}

QString trace_text(QByteArrayView utf8, qsizetype max_chars)
{
    // Only what can be shown is decoded: a 64 KiB line costs no more than a short one.
    const QString head = QString::fromUtf8(utf8.first(qMin(utf8.size(), 4 * max_chars + 4)));
    return trace_text(head, max_chars, QString::number(utf8.size()) + QLatin1String(" bytes"));
}

bool fits_utf8(const QString& text, qsizetype max_bytes)
{
    // A UTF-16 code unit never takes more than 3 bytes in UTF-8.
    return text.size() <= max_bytes / 3 || text.toUtf8().size() <= max_bytes;
}

namespace {

struct Replacement {
    const char* from;
    const char* to;
};

// Applies the replacements one after the other, each over the whole text.
QString replace_all(const QString& text, std::initializer_list<Replacement> steps)
{
    QString s = text;
    for (const Replacement& r : steps)
        s.replace(QLatin1String(r.from), QLatin1String(r.to));
    return s;
}

} // namespace

QString escape_text(const QString& text)
{
    QString s = text;
    // Only CR and LF are removed here; the other line break characters stay in the text.
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    // "a:b,c@d" becomes "a&+b&-c&*d". No replacement produces ":", "," or "@", so the output holds
    // none of them.
    return replace_all(s, {{":", "&+"}, {",", "&-"}, {"@", "&*"}});
}

QString unescape_text(QStringView text)
{
    return replace_all(text.toString(), {{"&+", ":"}, {"&-", ","}, {"&*", "@"}});
}

QString escape_name(const QString& name) { return replace_all(name, {{":", "&+"}}); }

namespace {

// How many UTF-16 units of the name fit into a login field of max_name_length.
qsizetype login_name_units(const QString& name)
{
    qsizetype wire = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A ":" costs two wire units because escape_name turns it into "&+". pair adds the low
        // surrogate so a pair is kept or cut together. With 255 units used, a following ":" stops
        // the loop and returns i.
        const qsizetype unit = name[i] == QLatin1Char(':') ? 2 : 1;
        const qsizetype pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if (wire + unit + pair > max_name_length)
            return i;
        wire += unit + pair;
        i += pair;
    }
    return name.size();
}

} // namespace

QString login_name_field(const QString& name)
{
    // Line breaks become blanks before measuring, so the measured text is the text that gets
    // escaped.
    const QString plain = no_line_breaks(name);
    return escape_name(plain.left(login_name_units(plain)));
}

bool login_name_fits(const QString& name) { return login_name_units(name) == name.size(); }

bool is_line_break(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

QString no_line_breaks(const QString& text)
{
    if (std::none_of(text.begin(), text.end(), is_line_break))
        return text;
    QString s = text;
    for (QChar& c : s)
        if (is_line_break(c))
            c = QLatin1Char(' ');
    return s;
}

QString make_server_text(const QString& host, int port, int version)
{
    // "example", 2220, 20 gives "example:2220:20".
    return host + QLatin1Char(':') + QString::number(port) + QLatin1Char(':') + QString::number(version);
}

std::optional<ServerText> parse_server_text(const QString& text)
{
    const QStringList f = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (f.size() < 3)
        return std::nullopt;
    // A port or version that is not a number reads as 0 through to_int rather than giving none.
    return ServerText{f[0], to_int(f[1]), to_int(f[2])};
}

namespace {

// The characters of a server text and their fixed images in the connection code.
constexpr char plain_chars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:";
constexpr char code_chars[] = "ElYLWArHzpPXCt5VmR612FSO3bheZDaq0cx4sJvTUMy9-iu7Gw:kNdfnQo8.gIBKj";
static_assert(sizeof(plain_chars) == sizeof(code_chars));

struct CodeTables {
    std::array<char, 128> forward{};
    std::array<char, 128> backward{};
    CodeTables()
    {
        // Every ASCII code starts as itself, so characters outside the listed set map to
        // themselves. The next loop stops before the terminating NUL of the string.
        for (int i = 0; i < 128; ++i)
            forward[i] = backward[i] = static_cast<char>(i);
        for (size_t i = 0; i + 1 < sizeof(plain_chars); ++i) {
            forward[static_cast<unsigned char>(plain_chars[i])] = code_chars[i];
            backward[static_cast<unsigned char>(code_chars[i])] = plain_chars[i];
        }
    }
};

const CodeTables& tables()
{
    // A function-local static is built once, on first use, and C++ makes that first build
    // thread-safe.
    static const CodeTables t;
    return t;
}

QChar map_char(QChar c, const std::array<char, 128>& table)
{
    // Characters at or above 128 are returned unchanged by both directions.
    return c.unicode() < 128 ? QChar(QLatin1Char(table[c.unicode()])) : c;
}

QString map_text(const QString& text, const std::array<char, 128>& table)
{
    QString s = text;
    for (QChar& c : s)
        c = map_char(c, table);
    return s;
}

} // namespace

QChar scramble_char(QChar c) { return map_char(c, tables().forward); }
QString scramble_text(const QString& text) { return map_text(text, tables().forward); }
QChar decode_server_char(QChar c) { return map_char(c, tables().backward); }
QString decode_server_text(const QString& text) { return map_text(text, tables().backward); }

QString make_connection_code(const QString& host, int port)
{
    // The leading "@" is what parse_server_input tests to choose decoding over plain parsing.
    return QLatin1Char('@') + scramble_text(make_server_text(host, port));
}

std::optional<ServerText> parse_server_input(const QString& text)
{
    if (text.startsWith(QLatin1Char('@')))
        return parse_server_text(decode_server_text(text.mid(1).trimmed()));
    return parse_server_text(text);
}

} // namespace proto
