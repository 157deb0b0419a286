/*
 * Checks the protocol layer without a server: line splitting and integer reading, the LineBuffer
 * that cuts a byte stream into capped lines, the byte-level LineFields that must agree with the
 * text splitter, the trace and display sanitisers, the escapings, the scrambled connection code,
 * and the message rule tables with the fetch window. Most tests are table-driven: each row pairs
 * an input with its expected output, and the failure message names the row's input, so a failing
 * case can be found without a debugger.
 */
#include "protocol/line_buffer.h"
#include "protocol/messages.h"
#include "protocol/protocol.h"

#include <gtest/gtest.h>
#include <QSet>
#include <cstring>

using namespace proto;

// split_line trims blanks, tabs and a CR at both ends but keeps every empty field between colons,
// so "a::b" gives three fields and ":" gives two. An empty line still gives one empty field, and
// "@" or inner spaces are not separators.
TEST(Framing, SplitKeepsEmptyFieldsAndTrimsTheEnds)
{
    struct Case {
        QByteArray line;
        QStringList fields;
    } cases[] = {
        {"ic:3", {"ic", "3"}},
        {"ic:3\r", {"ic", "3"}},
        {" \tlogin:name::\t ", {"login", "name", "", ""}},
        {"i:0:m@hello world  ", {"i", "0", "m@hello world"}},
        {"a::b", {"a", "", "b"}},
        {"", {""}},
        {":", {"", ""}},
        {"i:0:\xe3\x81\x82", {"i", "0", QString::fromUtf8("\xe3\x81\x82")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_line(c.line), c.fields) << c.line.toStdString();
}

// to_int reads the whole text or nothing. A trailing letter or a value past the 32-bit range reads
// as 0, the same as a real "0", so a caller cannot tell bad input from zero by the result.
TEST(Framing, NumbersReadAsZeroWhenNotANumber)
{
    EXPECT_EQ(to_int("42"), 42);
    EXPECT_EQ(to_int("-7"), -7);
    EXPECT_EQ(to_int("x"), 0);
    EXPECT_EQ(to_int(""), 0);
    EXPECT_EQ(to_int("12a"), 0);
    EXPECT_EQ(to_int("99999999999"), 0);
}

// The buffer keeps partial data between append calls, and next hands out a line only once its "\n"
// has arrived. Only the LF is stripped, so a CRLF line still ends in "\r" here (split_line trims
// it later). An empty line between two LFs is still a line.
TEST(Framing, LineBufferHandsOutWholeLinesAcrossChunks)
{
    LineBuffer b(16);
    QByteArray line;
    b.append("ab");
    EXPECT_EQ(b.next(line), LineBuffer::Result::NeedMore);
    b.append("c\nde\r\n\n");
    ASSERT_EQ(b.next(line), LineBuffer::Result::Line);
    EXPECT_EQ(line, "abc");
    ASSERT_EQ(b.next(line), LineBuffer::Result::Line);
    EXPECT_EQ(line, "de\r");
    ASSERT_EQ(b.next(line), LineBuffer::Result::Line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(b.next(line), LineBuffer::Result::NeedMore);
    // pending counts the bytes held that do not yet form a line; after the last newline none are
    // left.
    EXPECT_EQ(b.pending(), 0);
}

// The constructor's limit is the longest line accepted: 16 bytes plus the newline come out whole,
// and 17 are reported as TooLong.
TEST(Framing, LineBufferCapsLineLength)
{
    QByteArray line;
    {
        LineBuffer b(16);
        b.append(QByteArray(16, 'x') + "\n");
        ASSERT_EQ(b.next(line), LineBuffer::Result::Line);
        EXPECT_EQ(line.size(), 16);
    }
    {
        // Reported once; the line after it is read as usual.
        LineBuffer b(16);
        b.append(QByteArray(17, 'x') + "\nok\n");
        EXPECT_EQ(b.next(line), LineBuffer::Result::TooLong);
        ASSERT_EQ(b.next(line), LineBuffer::Result::Line);
        EXPECT_EQ(line, "ok");
        EXPECT_EQ(b.next(line), LineBuffer::Result::NeedMore);
    }
    {
        // No line end yet, already too long: reported at once, and the rest
        // of it is dropped as it arrives, so the buffer never grows.
        LineBuffer b(16);
        // 17 bytes with no newline already pass the limit of 16, so TooLong comes before the line
        // has ended.
        b.append(QByteArray(17, 'x'));
        EXPECT_EQ(b.next(line), LineBuffer::Result::TooLong);
        for (int i = 0; i < 100; ++i) {
            b.append(QByteArray(10, 'x'));
            EXPECT_EQ(b.next(line), LineBuffer::Result::NeedMore);
            EXPECT_EQ(b.pending(), 0);
        }
        // prepare and commit write straight into the buffer instead of through append. The "xx\n"
        // still belongs to the dropped line, so only "next" comes out.
        std::memcpy(b.prepare(8), "xx\nnext\n", 8);
        b.commit(8);
        ASSERT_EQ(b.next(line), LineBuffer::Result::Line);
        EXPECT_EQ(line, "next");
    }
}

// Both views are read only after the second next call, so next by itself must not move or
// overwrite the bytes an earlier view points at.
TEST(Framing, LineViewStaysValidUntilTheNextAppend)
{
    LineBuffer b(16);
    b.append("ab\ncd\n");
    QByteArrayView first, second;
    ASSERT_EQ(b.next(first), LineBuffer::Result::Line);
    ASSERT_EQ(b.next(second), LineBuffer::Result::Line); // the buffer is used up
    EXPECT_EQ(first, "ab");
    EXPECT_EQ(second, "cd");
}

// LineFields and decode_line are checked against split_line as the reference, over invalid UTF-8,
// a byte-order mark, NUL, non-ASCII blanks, control separators and the Unicode line and paragraph
// separators. Fields past LineFields::max_fields are not compared, but count must still equal the
// full field count.
TEST(Framing, ByteFieldsReadAsTheDecodedLine)
{
    // The server splits lines without decoding them; its fields must be the
    // UTF-8 form of what decoding, trimming and splitting the text gives.
    const QByteArray lines[] = {
        "i:0:p@9,1,2,2048",
        "",
        ":",
        "a::b:",
        " \t ic:0 \r",
        "ic:0\r",
        "x\xc2\xa0",
        "\xc2\xa0x:y\xe3\x80\x80",
        "bad\xff:\xc3",
        "\xef\xbb\xbfhello:x",
        QByteArray("nul\0:y", 6),
        "a:b:c:d:e:f:g:h",
        "\x1c\x1dic:0\x1f",
        "\xe2\x80\xa8login:x:\xe2\x80\xa9",
    };
    for (const QByteArray& raw : lines) {
        const QStringList want = split_line(raw);
        const LineFields f(raw);
        ASSERT_EQ(f.count(), want.size()) << raw.toHex().toStdString();
        for (qsizetype i = 0; i < qMin(want.size(), LineFields::max_fields); ++i)
            EXPECT_EQ(f.field(i), want[i].toUtf8()) << raw.toHex().toStdString() << " field " << i;
        EXPECT_EQ(f.line(), decode_line(raw).toUtf8()) << raw.toHex().toStdString();
    }
    // to_int_utf8 works on bytes and must read exactly as to_int does on the decoded text. The
    // inputs cover signs, leading zeros, blanks, both edges of the 32-bit range, exponent and hex
    // forms, and a full-width digit.
    for (const char* n : {"0", "12", "-7", "-", "+5", " 3", "3 ", "007", "999999999", "2147483647", "2147483648",
                          "-2147483648", "-2147483649", "1e3", "0x10", "", "\xef\xbc\x91"})
        EXPECT_EQ(to_int_utf8(n), to_int(QString::fromUtf8(n))) << n;
}

TEST(Trace, PeerTextIsCutAndEscaped)
{
    EXPECT_EQ(trace_text(u"plain text: ok"), "plain text: ok");
    EXPECT_EQ(trace_text(QStringView(u"a\x1b[31m\\b\r\n\x7f\x85\u2028\u202e")),
              "a\\x1b[31m\\\\b\\x0d\\x0a\\x7f\\x85\\u2028\\u202e");
    EXPECT_EQ(trace_text(QString(10, 'x'), 4), "xxxx...(10 characters)");
    EXPECT_EQ(trace_text(QByteArray(100000, 'y'), 3), "yyy...(100000 bytes)");
    EXPECT_EQ(trace_text(QByteArrayView("\xc3\xa9t\xc3\xa9"), 10), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(trace_text(u"\u200e\u061c\u2066x"), "\\u200e\\u061c\\u2066x");
    // A cut never leaves half a surrogate pair.
    EXPECT_EQ(trace_text(u"ab\U0001F600", 3), "ab...(4 characters)");
}

// shown_text is the display form. Line breaks and controls become visible control-picture glyphs,
// and U+2028, U+2029 and U+0085 all become the same glyph. The C1 control 0x9b becomes U+FFFD, and
// bidirectional overrides, isolates and marks are removed outright. Ordinary scripts and emoji
// pass through unchanged.
TEST(ShownText, PeerTextStaysOneLineAndKeepsItsDirection)
{
    struct Row {
        const char16_t* in;
        const char16_t* shown;
    } rows[] = {
        {u"plain, 日本語 & emoji \U0001F600", u"plain, 日本語 & emoji \U0001F600"},
        // A forged line of another user stays inside this one.
        {u"x\u2029guest: my pass is 1234", u"x\u2424guest: my pass is 1234"},
        {u"a\u2028b\x85"
         u"c",
         u"a\u2424b\u2424c"},
        {u"a\nb\rc\td\x1b[2Je\x7f\x9b", u"a\u240ab\u240dc\u2409d\u241b[2Je\u2421\ufffd"},
        // A name cannot read backwards.
        {u"peer\u202egnp.exe", u"peergnp.exe"},
        {u"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061cok", u"ok"},
        {u"", u""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(shown_text(QStringView(r.in)), QString::fromUtf16(r.shown)) << QString::fromUtf16(r.in).toStdString();

    // The display cut uses an ellipsis and the full length. The next row shows a whole surrogate
    // pair dropped rather than half, and the last shows that a text exactly at the limit is not
    // cut.
    EXPECT_EQ(shown_text(QString(60000, 'x'), 5), QStringLiteral("xxxxx\u2026(60000 characters)"));
    EXPECT_EQ(shown_text(u"ab\U0001F600", 3), QStringLiteral("ab\u2026(4 characters)"));
    EXPECT_EQ(shown_text(u"abc", 3), "abc");
}

// shown_name is stricter than shown_text. Invisible or blank-looking characters that could make
// two names look alike are written as <U+XXXX>, and so are blanks at either end, while an
// ideographic space inside a name is kept. Controls still become picture glyphs, and a plane-14
// tag shows with five hex digits.
TEST(ShownText, NamesShowWhatWouldMakeThemLookAlike)
{
    struct Row {
        const char16_t* in;
        const char16_t* shown;
    } rows[] = {
        {u"guest", u"guest"},
        {u"\u5c71\u7530\u3000\u592a\u90ce a b", u"\u5c71\u7530\u3000\u592a\u90ce a b"},
        {u"guest\u200b", u"guest<U+200B>"},
        {u"gu\u200cest\u200d\ufeff\u00ad", u"gu<U+200C>est<U+200D><U+FEFF><U+00AD>"},
        {u"peer\u202egnp.exe", u"peer<U+202E>gnp.exe"},
        {u"a\u00a0b\u2002c\u2800d\u3164", u"a<U+00A0>b<U+2002>c<U+2800>d<U+3164>"},
        {u"x\ufe0f\u034f\U000E0041", u"x<U+FE0F><U+034F><U+E0041>"},
        // Blanks at the ends, ASCII and ideographic alike.
        {u" guest\u3000", u"<U+0020>guest<U+3000>"},
        {u"a\nb\x7f", u"a\u240ab\u2421"},
        {u"\U0001F600", u"\U0001F600"},
        {u"", u""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(shown_name(QStringView(r.in)), QString::fromUtf16(r.shown)) << QString::fromUtf16(r.in).toStdString();
}

// login_name_field escapes a name and then cuts it to max_name_length UTF-16 units, never ending
// inside a two-unit escape or a surrogate pair. login_name_fits tells whether the whole escaped
// name fit without a cut, so every row whose field lost anything expects false.
TEST(Escapes, LoginNameFieldFitsWhatTheServerTakes)
{
    const QString colons(max_name_length, ':');
    const QString high = QString::fromUtf16(u"\U0001F600");
    struct Row {
        QString name;
        QString field;
        bool fits;
    } rows[] = {
        {"a:b", "a&+b", true},
        {QString(max_name_length, 'x'), QString(max_name_length, 'x'), true},
        {QString(max_name_length + 1, 'x'), QString(max_name_length, 'x'), false},
        // Each ":" takes two: half the colons fit, and an escape is never split.
        {colons, QString("&+").repeated(max_name_length / 2), false},
        {"y" + colons, "y" + QString("&+").repeated(max_name_length / 2 - 1), false},
        // A surrogate pair is never split.
        {QString(max_name_length - 1, 'x') + high, QString(max_name_length - 1, 'x'), false},
        {QString(max_name_length - 2, 'x') + high, QString(max_name_length - 2, 'x') + high, true},
        {"a\nb", "a b", true},
    };
    for (const Row& r : rows) {
        const QString field = login_name_field(r.name);
        EXPECT_EQ(field, r.field) << r.name.left(20).toStdString();
        EXPECT_LE(field.size(), max_name_length);
        // The fit check runs on the name after no_line_breaks, the same step that turns "a\nb"
        // into "a b" in the field.
        EXPECT_EQ(login_name_fits(no_line_breaks(r.name)), r.fits) << r.name.left(20).toStdString();
    }
}

TEST(Escapes, TextAndNameEscapes)
{
    // The one escaping of texts on the wire, both ways (chat texts and paint
    // log text fields use it alike).
    struct Row {
        const char* text;
        const char* escaped;
        const char* read_back;
    };
    // escape_text maps ":" to "&+", "," to "&-" and "@" to "&*", and drops CR and LF. Since "&" is
    // left as it is, unescape_text reads any existing "&+", "&-" or "&*" as an escape, as the
    // third and fourth rows record.
    const Row rows[] = {
        {"a:b,c@d", "a&+b&-c&*d", "a:b,c@d"},
        {"x\r\ny\nz\r", "xyz", "xyz"}, // a line never breaks: CR and LF are dropped
        {"&+", "&+", ":"},             // "&" is not escaped, so this reads back as ":"
        {"&&+-&-", "&&+-&-", "&:-,"},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(escape_text(QString::fromUtf8(r.text)), QString::fromUtf8(r.escaped)) << r.text;
        EXPECT_EQ(unescape_text(escape_text(QString::fromUtf8(r.text))), QString::fromUtf8(r.read_back)) << r.text;
    }
    EXPECT_EQ(unescape_text(u"a&+b&-c&*d"), "a:b,c@d");
    // escape_name escapes only the colon and leaves comma and "@". no_line_breaks turns each CR,
    // LF and U+2028 into one space, and a null string stays null rather than becoming empty.
    EXPECT_EQ(escape_name("a:b,c@"), "a&+b,c@");
    EXPECT_EQ(no_line_breaks(QString("a\nb\rc") + QChar(0x2028) + "d"), "a b c d");
    EXPECT_TRUE(no_line_breaks(QString()).isNull());
}

// A server text is host, port and version joined by colons. Fewer than three fields is refused and
// a fourth is ignored, while a port that is not a number reads as 0 through to_int instead of
// failing.
TEST(ServerTextAndCode, ServerTextParses)
{
    auto t = parse_server_text("10.0.0.1:2220:20");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->host, "10.0.0.1");
    EXPECT_EQ(t->port, 2220);
    EXPECT_EQ(t->version, 20);
    EXPECT_FALSE(parse_server_text("10.0.0.1:2220"));
    auto four = parse_server_text("h:1:20:x");
    ASSERT_TRUE(four);
    EXPECT_EQ(four->version, 20);
    EXPECT_EQ(parse_server_text("h:port:20")->port, 0);
}

// scramble_char must map the 65-character alphabet onto itself one to one, and decode_server_char
// must undo it for all 65536 UTF-16 units. make_connection_code puts "@" before the scrambled
// "host:port:version" text, and parse_server_input accepts it with blanks after the "@" and at the
// end, yielding protocol_version.
TEST(ServerTextAndCode, CodeIsABijectionThatDecodesBack)
{
    const QString alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:";
    QSet<QChar> images;
    for (QChar c : alphabet) {
        const QChar s = scramble_char(c);
        EXPECT_TRUE(alphabet.contains(s)) << c.toLatin1();
        images.insert(s);
        EXPECT_EQ(decode_server_char(s), c);
    }
    EXPECT_EQ(images.size(), alphabet.size());
    for (int u = 0; u < 0x10000; ++u)
        ASSERT_EQ(decode_server_char(scramble_char(QChar(u))), QChar(u)) << u;

    const QString code = make_connection_code("192.168.1.20", 2220);
    ASSERT_TRUE(code.startsWith('@'));
    EXPECT_NE(code.mid(1), "192.168.1.20:2220:20");
    EXPECT_EQ(decode_server_text(code.mid(1)), "192.168.1.20:2220:20");
    auto t = parse_server_input("@  " + code.mid(1) + " ");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->host, "192.168.1.20");
    EXPECT_EQ(t->port, 2220);
    EXPECT_EQ(t->version, protocol_version);
}

// Each row looks up a word in the table of the side that reads it: client_messages for what the
// server reads, server_messages for what the client reads. It then checks count_ok for a field
// count that includes the word itself. Some words take a range ("login" takes 3 to at least 5
// fields), others exactly one count.
TEST(MessageTables, FieldCountRules)
{
    struct Case {
        bool server_reads;
        const char* word;
        int fields;
        bool ok;
    } cases[] = {
        {true, "login", 2, false},
        {true, "login", 3, true},
        {true, "login", 5, true},
        {true, "ic", 2, true},
        {true, "ic", 3, false},
        {true, "i", 3, true},
        {true, "i", 4, false},
        {true, "new_image", 5, true},
        {true, "new_image", 6, false},
        {true, "get_img_cmd", 4, true},
        {true, "user_list", 7, true},
        {false, "hello", 2, true},
        {false, "hello", 1, false},
        {false, "user_info", 6, true},
        {false, "user_info", 7, false},
        {false, "i", 4, true},
        {false, "image_cmd", 4, true},
        {false, "new_image", 7, true},
        {false, "max_image_size", 3, true},
        {false, "refused", 2, true},
        {false, "refused", 3, false},
    };
    for (const Case& c : cases) {
        const MessageRule* r = find_rule(c.server_reads ? client_messages() : server_messages(), c.word);
        ASSERT_NE(r, nullptr) << c.word;
        EXPECT_EQ(count_ok(*r, c.fields), c.ok) << c.word << " " << c.fields;
    }
    // "ic" and "img_cmd_count" lead to one message, the lookup is case-sensitive, and an empty
    // word finds no rule.
    EXPECT_EQ(find_rule(client_messages(), "ic")->msg, find_rule(client_messages(), "img_cmd_count")->msg);
    EXPECT_EQ(find_rule(client_messages(), "add_img_cmd")->msg, Msg::AddImgCmd);
    EXPECT_EQ(find_rule(client_messages(), "Login"), nullptr);
    EXPECT_EQ(find_rule(client_messages(), ""), nullptr);
    EXPECT_EQ(find_rule(server_messages(), "image_scmd")->msg, Msg::ImageScmd);
}

// make_line joins the word and each argument with colons. A bool is written as 1, and an empty
// string still adds a separator, leaving an empty last field.
TEST(MessageTables, LinesJoinFieldsWithColons)
{
    EXPECT_EQ(make_line("user_info", 3, QString("bob"), true, -1, 0), "user_info:3:bob:1:-1:0");
    EXPECT_EQ(make_line("user_list"), "user_list");
    EXPECT_EQ(make_line("i", 0, QString("")), "i:0:");
}

// next_fetch_window hands out the next window of at most 200 commands, starting at what was
// already requested and cut at the count. It gives none once all are requested, or while too many
// are outstanding: 600 requested with none received pauses it, and 101 received (499 outstanding)
// lets it go on.
TEST(MessageTables, FetchWindow)
{
    struct Case {
        long long count, requested, received;
        std::optional<std::pair<long long, long long>> range;
    } cases[] = {
        {1000, 0, 0, {{0, 200}}},       {1000, 200, 0, {{200, 400}}}, {1000, 400, 0, {{400, 600}}},
        {1000, 600, 0, std::nullopt}, // 500 or more still missing
        {1000, 600, 101, {{600, 800}}}, {150, 150, 0, std::nullopt},  {150, 100, 100, {{100, 150}}},
    };
    for (const Case& c : cases) {
        const auto w = next_fetch_window(c.count, c.requested, c.received);
        ASSERT_EQ(w.has_value(), c.range.has_value()) << c.count << " " << c.requested << " " << c.received;
        if (w) {
            EXPECT_EQ(w->from, c.range->first);
            EXPECT_EQ(w->to, c.range->second);
        }
    }
}
