#pragma once
// The image command grammar: the text field of the server's "i" and "si" and
// of the client's "i", "add_img_cmd" and "spi", which the server stores and
// relays verbatim. Parsed and built here only, for the client's receiving,
// replay and sending and for the server alike.
//
// A text reads as its head, the text before the first "@" (the whole text when
// there is none), and its parts, the texts between the "@"s:
//   "p@" + paint log line      Paint: one paint command of the sender. Two
//                              lines read as numbers: "p@9,x,y,p" one pen
//                              move (PenMove), "p@8," + fifteen numbers five
//                              merged pen moves (PenMoves).
//   "m@" + escaped text        Chat: a chat line; the head "mes" reads alike.
//   "logout"                   Logout: the sender left (made by the server).
// An s-command text:
//   "p@80," + n                the sender's clear command stands at position n
//                              of the image's command list.
//
// Decisions (both programs):
// - Paint and pen moves take part 1 as their line: paint log lines never
//   carry "@" (escape_text), so what follows a further "@" is ignored.
// - A pen move parses only with exactly its field count and every number in
//   its plain decimal form within +-max_exact_number, so a float holds it
//   exactly and the built text equals the received one. Any other pen-move
//   text is a Paint command whose line the player judges.
// - A chat text needs exactly one "@". A text whose head names no kind, a
//   "p" without "@" and a chat text with another number of "@" are refused.
// - The server reads two things of a text: is_clear_cmd ("p@80"), which it
//   answers with clear_scmd, and stroke_mark, which tells it where a stroke
//   begins and ends (it decides its refusals between strokes). The s-command reader asks only for a head "p" and two
//   fields of which the first reads 80; further "@" and fields are ignored.
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <span>

namespace proto {

enum class ImageCmdKind { Paint, PenMove, PenMoves, Chat, Logout };

// Paint codes the grammar reads; the paint log's own codes (the chat library
// checks that they agree).
inline constexpr int pen_moves_code = 8;
inline constexpr int pen_move_code = 9;
inline constexpr int clear_code = 80;
inline constexpr int begin_paint_code = 1;
inline constexpr int end_paint_code = 2;
// Pen moves a PenMoves command carries.
inline constexpr int merged_moves = 5;
// The largest magnitude a float holds exactly as an integer.
inline constexpr int max_exact_number = 1 << 24;

struct PenMove {
    int x = 0;
    int y = 0;
    int pressure = 0;
    friend bool operator==(const PenMove&, const PenMove&) = default;
};

struct ParsedImageCmd {
    ImageCmdKind kind = ImageCmdKind::Paint;
    // Paint, PenMove, PenMoves: the paint log line; Chat: the escaped text
    // (unescape_text gives the chat text). A view into the parsed text.
    QStringView body;
    // PenMove: moves[0]; PenMoves: all of them.
    std::array<PenMove, merged_moves> moves{};
};

// The kind a text's head names, whether or not the rest of it parses.
std::optional<ImageCmdKind> image_cmd_head(QStringView text);
// A received command text; none when it is refused (see the decisions).
std::optional<ParsedImageCmd> parse_image_cmd(QStringView text);
// A received s-command text: the position of the sender's clear, or none.
std::optional<int> parse_clear_scmd(QStringView text);

// Builders, one per kind; each parses back to its kind and values.
QString paint_cmd(QStringView line);
QString pen_move_cmd(const PenMove& move);
QString pen_moves_cmd(std::span<const PenMove, merged_moves> moves);
QString chat_cmd(const QString& text);
QString logout_cmd();
QString clear_scmd(qint64 position);

// The one text the server interprets: the clear command as the client sends it.
bool is_clear_cmd(QByteArrayView text);

// Whether a command text opens or closes a stroke: a Paint command whose line
// is the code alone, read as the paint log reader reads a code (an optional
// "-" and one to ten decimal digits), 1 (begin_paint) or 2 (end_paint). Reads
// the UTF-8 bytes as the server holds them.
enum class StrokeMark { None, Begin, End };
StrokeMark stroke_mark(QByteArrayView text);
// The command that closes a stroke.
QString end_paint_cmd();

// The sender's merge. A paint log line of one pen move is "9," and its numbers;
// five of them go as one code-8 line "8,x0,y0,p0,...,x4,y4,p4" (the numbers
// are taken as the lines carry them).
bool is_pen_move_line(QStringView line);
bool are_five_pen_moves(const QStringList& lines);
QString merge_five_pen_moves(const QStringList& lines);

} // namespace proto
