/*
 * Parses and builds the text of image commands. image_cmd_head names the kind from the text before
 * the first "@". parse_image_cmd then finds the parts as offsets into the text, so the result's
 * body is a view of it, and tries to read a Paint body as one or five pen moves. The builders put
 * their line behind "p@" or "m@" so that each parses back. is_clear_cmd and stroke_mark read the
 * UTF-8 bytes the server keeps, without converting them to text.
 */
#include "protocol/image_cmd.h"

#include <algorithm>
#include <utility>

#include "protocol/protocol.h"

namespace proto {

namespace {

constexpr QStringView paint_head = u"p";
constexpr QStringView logout_word = u"logout";

// The whole head must equal a word, so "pe" or "me" names no kind; "m" and "mes" both name Chat.
constexpr std::array heads{
    std::pair{paint_head, ImageCmdKind::Paint},
    std::pair{QStringView(u"m"), ImageCmdKind::Chat},
    std::pair{QStringView(u"mes"), ImageCmdKind::Chat},
    std::pair{logout_word, ImageCmdKind::Logout},
};

constexpr QStringView paint_prefix = u"p@";
constexpr QStringView chat_prefix = u"m@";

QString joined(QStringView head, QStringView rest)
{
    QString s;
    s.reserve(head.size() + rest.size());
    s += head;
    s += rest;
    return s;
}

// "<code>," with which a paint line of that code begins.
template <int code>
const QString& code_prefix()
{
    // Built once per code on first use; code_prefix<9>() is "9,", so "90,1" does not count as a
    // pen move.
    static const QString prefix = QString::number(code) + QLatin1Char(',');
    return prefix;
}

QString number_fields(const PenMove& m)
{
    // A move {3, -4, 7} gives ",3,-4,7".
    return QLatin1Char(',') + QString::number(m.x) + QLatin1Char(',') + QString::number(m.y) + QLatin1Char(',') +
           QString::number(m.pressure);
}

// The numbers of a pen-move line after its code: exactly `count` of them, each
// in its plain decimal form within +-max_exact_number.
bool read_moves(QStringView line, int count, std::span<PenMove> out)
{
    // Field 0 holds the code, so one move needs 4 fields and five moves need 16.
    const auto fields = line.split(QLatin1Char(','));
    if (fields.size() != 3 * count + 1)
        return false;
    for (int i = 0; i < 3 * count; ++i) {
        const QStringView f = fields[i + 1];
        bool ok = false;
        const int v = f.toInt(&ok);
        // Printing the value back must give the same text, so "05", "+5" and "-0" are refused
        // although they read as numbers.
        if (!ok || v > max_exact_number || v < -max_exact_number || QString::number(v) != f)
            return false;
        PenMove& m = out[size_t(i / 3)];
        (i % 3 == 0 ? m.x : i % 3 == 1 ? m.y : m.pressure) = v;
    }
    return true;
}

} // namespace

std::optional<ImageCmdKind> image_cmd_head(QStringView text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const QStringView head = at < 0 ? text : text.left(at);
    for (const auto& [word, kind] : heads)
        if (head == word)
            return kind;
    return std::nullopt;
}

std::optional<ParsedImageCmd> parse_image_cmd(QStringView text)
{
    const auto kind = image_cmd_head(text);
    if (!kind)
        return std::nullopt;
    ParsedImageCmd cmd;
    cmd.kind = *kind;
    // Logout has no parts; nothing after an "@" is read.
    if (cmd.kind == ImageCmdKind::Logout)
        return cmd;
    // Every received command comes here: the parts are found, not split off.
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // A "p", "m" or "mes" with no "@" has no body and is refused.
    if (at < 0)
        return std::nullopt;
    const qsizetype next = text.indexOf(QLatin1Char('@'), at + 1);
    const bool one_at = next < 0;
    if (cmd.kind == ImageCmdKind::Chat && !one_at)
        return std::nullopt;
    // The body is part 1: for "p@5,1@x" it is "5,1", and everything after the second "@" is left
    // out.
    cmd.body = one_at ? text.mid(at + 1) : text.mid(at + 1, next - at - 1);
    // Pen moves are read only when the text has a single "@"; a paint text with a further "@"
    // stays Paint.
    if (cmd.kind == ImageCmdKind::Paint && one_at) {
        // "p@9,10,20,3" becomes PenMove with moves[0] = {10, 20, 3}; a body that starts with "9,"
        // but fails to read stays Paint, and the player judges its line.
        if (cmd.body.startsWith(code_prefix<pen_move_code>()) && read_moves(cmd.body, 1, cmd.moves))
            cmd.kind = ImageCmdKind::PenMove;
        else if (cmd.body.startsWith(code_prefix<pen_moves_code>()) && read_moves(cmd.body, merged_moves, cmd.moves))
            cmd.kind = ImageCmdKind::PenMoves;
    }
    return cmd;
}

std::optional<int> parse_clear_scmd(QStringView text)
{
    // For "p@80,12,x@y", parts[1] is "80,12,x", so field 0 must read 80 and field 1 holds the
    // position.
    const auto parts = text.split(QLatin1Char('@'));
    if (parts.size() < 2 || parts[0] != paint_head)
        return std::nullopt;
    const auto fields = parts[1].split(QLatin1Char(','));
    if (fields.size() < 2 || to_int(fields[0].toString()) != clear_code)
        return std::nullopt;
    return to_int(fields[1].toString());
}

QString paint_cmd(QStringView line) { return joined(paint_prefix, line); }

// The move {10, 20, 3} gives "p@9,10,20,3".
QString pen_move_cmd(const PenMove& move) { return paint_cmd(QString::number(pen_move_code) + number_fields(move)); }

QString pen_moves_cmd(std::span<const PenMove, merged_moves> moves)
{
    // The result is "p@8," followed by fifteen numbers, x, y and pressure for each move in order.
    QString line = QString::number(pen_moves_code);
    for (const PenMove& m : moves)
        line += number_fields(m);
    return paint_cmd(line);
}

// The text is escaped before it is sent, and parse_image_cmd expects a chat text to hold exactly
// one "@".
QString chat_cmd(const QString& text) { return joined(chat_prefix, escape_text(text)); }

QString logout_cmd() { return logout_word.toString(); }

// clear_scmd(12) gives "p@80,12", which parse_clear_scmd reads back as 12.
QString clear_scmd(qint64 position) { return paint_cmd(code_prefix<clear_code>() + QString::number(position)); }

bool is_clear_cmd(QByteArrayView text)
{
    // Built once as "p@80". The match is exact, so "p@80,1" and "p@080" are not clear commands.
    static const QByteArray clear = paint_cmd(QString::number(clear_code)).toUtf8();
    return text == clear;
}

StrokeMark stroke_mark(QByteArrayView text)
{
    // Every stored command comes here: a pen move fails at its first ",".
    if (text.size() < 3 || text[0] != 'p' || text[1] != '@')
        return StrokeMark::None;
    // The code runs to the next "@" or to the end: "p@1" is Begin, "p@2@x" is End, and "p@-" has
    // no digits.
    qsizetype end = text.indexOf('@', 2);
    if (end < 0)
        end = text.size();
    qsizetype i = 2;
    const bool negative = text[i] == '-';
    if (negative)
        ++i;
    const qsizetype digits = end - i;
    // With at most ten digits, v stays below 10^10, which fits in a qint64.
    if (digits < 1 || digits > 10)
        return StrokeMark::None;
    qint64 v = 0;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return StrokeMark::None;
        v = v * 10 + (c - '0');
    }
    if (negative)
        return StrokeMark::None; // no negative code is 1 or 2; "-0" is no mark either
    return v == begin_paint_code ? StrokeMark::Begin : v == end_paint_code ? StrokeMark::End : StrokeMark::None;
}

QString end_paint_cmd() { return paint_cmd(QString::number(end_paint_code)); }

bool is_pen_move_line(QStringView line) { return line.startsWith(code_prefix<pen_move_code>()); }

bool are_five_pen_moves(const QStringList& lines)
{
    // Exactly five lines, each starting with "9,".
    return lines.size() == merged_moves && std::all_of(lines.begin(), lines.end(), is_pen_move_line);
}

QString merge_five_pen_moves(const QStringList& lines)
{
    // Each line without its code is "," and its numbers.
    QString line = QString::number(pen_moves_code);
    // mid(1) drops the one-character "9" and keeps ",x,y,p"; five copies of "9,1,2,3" give
    // "8,1,2,3,1,2,3,1,2,3,1,2,3,1,2,3".
    for (const QString& move : lines)
        line += QStringView(move).mid(1);
    return line;
}

} // namespace proto
