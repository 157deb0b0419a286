// The image command grammar: what each builder puts on the wire, what a received
// text parses to, and what is refused.
#include "protocol/image_cmd.h"
#include "protocol/protocol.h"

#include <gtest/gtest.h>

using namespace proto;
using Kind = ImageCmdKind;

namespace {

constexpr std::array<PenMove, merged_moves> five_moves{PenMove{1, 2, 3}, PenMove{4, 5, 6}, PenMove{7, 8, 9},
                                                       PenMove{10, 11, 12}, PenMove{-13, 14, 15}};

} // namespace

TEST(ImageCmdGrammar, ParseTable)
{
    const struct {
        QString text;
        std::optional<Kind> kind; // none: refused
        QString body;
        std::optional<PenMove> first_move = {};
    } rows[] = {
        // Built texts: the bytes every client and the server agree on.
        {paint_cmd(u"1"), Kind::Paint, "1"},
        {pen_move_cmd({80, 96, 2048}), Kind::PenMove, "9,80,96,2048", PenMove{80, 96, 2048}},
        {pen_move_cmd({-max_exact_number, 0, max_exact_number}), Kind::PenMove, "9,-16777216,0,16777216",
         PenMove{-max_exact_number, 0, max_exact_number}},
        {pen_moves_cmd(five_moves), Kind::PenMoves, "8,1,2,3,4,5,6,7,8,9,10,11,12,-13,14,15", PenMove{1, 2, 3}},
        {chat_cmd("a:b,c@d\r\n"), Kind::Chat, "a&+b&-c&*d"},
        {chat_cmd(""), Kind::Chat, ""},
        {logout_cmd(), Kind::Logout, ""},
        // The clear s-command read as a command is the paint line of a clear.
        {clear_scmd(5), Kind::Paint, "80,5"},
        // Received texts no builder makes.
        {"mes@old head", Kind::Chat, "old head"},
        {"logout@x", Kind::Logout, ""},
        {"p@", Kind::Paint, ""},
        {"p@1@x", Kind::Paint, "1"},
        // Pen-move texts that would not build back unchanged stay paint lines.
        {"p@9,80,96,2048,17", Kind::Paint, "9,80,96,2048,17"},
        {"p@9,80,96", Kind::Paint, "9,80,96"},
        {"p@9,080,96,2048", Kind::Paint, "9,080,96,2048"},
        {"p@9,+80,96,2048", Kind::Paint, "9,+80,96,2048"},
        {"p@9,16777217,96,2048", Kind::Paint, "9,16777217,96,2048"},
        {"p@9,99999999999,96,2048", Kind::Paint, "9,99999999999,96,2048"},
        {"p@9,,,", Kind::Paint, "9,,,"},
        {"p@9,1,2,3@", Kind::Paint, "9,1,2,3"},
        {"p@8,1,2,3,4,5,6,7,8,9,10,11,12,13,14", Kind::Paint, "8,1,2,3,4,5,6,7,8,9,10,11,12,13,14"},
        {"p@8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", Kind::Paint, "8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
        // Refused.
        {"", std::nullopt, ""},
        {"p", std::nullopt, ""},
        {"m", std::nullopt, ""},
        {"m@x@y", std::nullopt, ""},
        {"P@9,1,2,3", std::nullopt, ""},
        {" p@1", std::nullopt, ""},
        {"zz@whatever", std::nullopt, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        const auto cmd = parse_image_cmd(r.text);
        ASSERT_EQ(cmd.has_value(), r.kind.has_value());
        if (!cmd)
            continue;
        EXPECT_EQ(cmd->kind, *r.kind);
        EXPECT_EQ(cmd->body, r.body);
        EXPECT_EQ(image_cmd_head(r.text), r.kind == Kind::PenMove || r.kind == Kind::PenMoves ? Kind::Paint : *r.kind);
        if (r.first_move) {
            EXPECT_EQ(cmd->moves[0], *r.first_move);
        }
    }
    // What the replay needs of the refused: a chat text is told apart.
    EXPECT_EQ(image_cmd_head(u"m@x@y"), Kind::Chat);
    EXPECT_EQ(image_cmd_head(u"zz@whatever"), std::nullopt);

    const auto moves = parse_image_cmd(pen_moves_cmd(five_moves));
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->moves, five_moves);
    EXPECT_EQ(unescape_text(parse_image_cmd(chat_cmd("a:b,c@d"))->body), "a:b,c@d");
}

TEST(ImageCmdGrammar, StrokeMarksAreReadAsThePaintLogReaderReadsACode)
{
    // The server decides its refusals between strokes: a paint command whose
    // line is the code alone, read as every client's player reads it.
    using M = StrokeMark;
    const struct {
        const char* text;
        M mark;
    } rows[] = {
        {"p@1", M::Begin},   {"p@2", M::End},    {"p@01", M::Begin},  {"p@0000000002", M::End},
        {"p@1@x", M::Begin}, {"p@2@", M::End},   {"p@1,", M::None},   {"p@2,0", M::None},
        {"p@-1", M::None},   {"p@-0", M::None},  {"p@12", M::None},   {"p@00000000001", M::None},
        {"p@", M::None},     {"p@ 1", M::None},  {"p@1 ", M::None},   {"m@1", M::None},
        {"p1", M::None},     {"mes@2", M::None}, {"logout", M::None}, {"p@9,1,2,3", M::None},
    };
    for (const auto& r : rows)
        EXPECT_EQ(stroke_mark(r.text), r.mark) << r.text;
    EXPECT_EQ(stroke_mark(end_paint_cmd().toUtf8()), M::End);
    EXPECT_EQ(parse_image_cmd(end_paint_cmd())->body, u"2");
}

TEST(ImageCmdGrammar, ClearCommandAndSCommand)
{
    // The server reads the clear exactly; the client's s-command reader is lenient.
    EXPECT_TRUE(is_clear_cmd(paint_cmd(u"80").toUtf8()));
    for (const char* text : {"p@80,1", "p@080", "p@80 ", "p@8", "m@80"})
        EXPECT_FALSE(is_clear_cmd(text)) << text;

    const struct {
        const char* text;
        std::optional<int> position;
    } rows[] = {
        {"p@80,5", 5},          {"p@80,-1", -1},          {"p@80,5,6", 5},          {"p@80,5@x", 5},     {"p@80,x", 0},
        {"p@80", std::nullopt}, {"p@81,5", std::nullopt}, {"m@80,5", std::nullopt}, {"p", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_clear_scmd(QString::fromUtf8(r.text)), r.position) << r.text;
    EXPECT_EQ(clear_scmd(7), "p@80,7");
    EXPECT_EQ(parse_clear_scmd(clear_scmd(2147483647)), 2147483647);
}

TEST(ImageCmdGrammar, MergedPenMoveLinesAreThePenMovesCommand)
{
    QStringList lines;
    for (const PenMove& m : five_moves)
        lines << pen_move_cmd(m).mid(paint_cmd(u"").size());
    ASSERT_TRUE(are_five_pen_moves(lines));
    EXPECT_EQ(paint_cmd(merge_five_pen_moves(lines)), pen_moves_cmd(five_moves));

    EXPECT_FALSE(are_five_pen_moves(lines.mid(0, 4)));
    lines[2] = "5,1,1,0,9";
    EXPECT_FALSE(are_five_pen_moves(lines));
    EXPECT_FALSE(is_pen_move_line(u"99,1,2,3"));
}
