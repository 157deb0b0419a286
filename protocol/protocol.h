#pragma once
// The chat wire shared by the relay server and the chat client.
//
// One message is one line: UTF-8 text ended by a single "\n". A receiver reads
// only complete lines, trims white space at both ends and splits at every ":"
// keeping empty fields; field 0 is the command word (compared exactly). Numbers
// are plain decimal integers and a field that is not a number reads as 0.
//
// Decisions of this library (apply to both programs):
// - A line longer than max_line_bytes (64 KiB, "\n" not counted) is not a
//   message: the receiver discards it up to its "\n" (see LineBuffer).
// - Names (user, image, server) are capped at max_name_length characters and
//   never carry a line break when they go out: no_line_breaks() turns every line
//   break character into a blank.
// - Image command texts are capped at max_text_bytes (UTF-8): the "i" or "si"
//   line that relays a text with the longest ids still fits in max_line_bytes,
//   so no line the server sends is ever too long for a receiver.
// - The connection code maps every character of the server text through a
//   fixed permutation of the 65 characters digits, letters, ".", "-", ":";
//   any other character maps to itself, so the mapping is one-to-one on all text.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace proto {

inline constexpr int protocol_version = 20;
inline constexpr int default_port = 2220;
inline constexpr qsizetype max_line_bytes = 64 * 1024;
inline constexpr qsizetype max_name_length = 256;
// "si:" and two ids of up to 11 characters with their ":" take 27 bytes.
inline constexpr qsizetype max_text_bytes = max_line_bytes - 32;

// The largest image side a client can build: the picture model refuses larger
// sides (picture/pic.h, pic_max_side; a test checks that the two agree). The
// server never announces or accepts more, whatever its settings say.
inline constexpr int max_image_side = 16384;

// The types a new image may have: the layer preset its pictures are made with
// (picture/pic.h, layer_preset), five plain layers or small folders.
enum image_type : int {
    image_five_layers = 0,
    image_small_folders = 3,
};
inline constexpr bool is_image_type(int type) { return type == image_five_layers || type == image_small_folders; }

// Whether the UTF-8 form of the text takes at most max_bytes bytes.
bool fits_utf8(const QString& text, qsizetype max_bytes);

// Decodes one received line (without its "\n") and trims it.
QString decode_line(const QByteArray& line);
// Decodes, trims and splits one received line into fields.
QStringList split_line(const QByteArray& line);

// A field read as a decimal int: 0 when it is not a number or does not fit.
int to_int(const QString& field);
// The same for a field of UTF-8 bytes (the same result as on its decoded text).
int to_int_utf8(QByteArrayView field);

// A received line (without its "\n") cut into fields, as split_line reads it,
// but kept as UTF-8 bytes: invalid sequences read as U+FFFD and white space is
// trimmed at both ends exactly as decode_line does, so field(i) holds the UTF-8
// form of split_line's field i. Only the first max_fields fields are kept;
// count() counts them all. Lines that are valid UTF-8 and begin and end with a
// visible ASCII character (nearly all) are not copied.
class LineFields {
public:
    static constexpr qsizetype max_fields = 6;

    explicit LineFields(QByteArrayView raw);

    qsizetype count() const { return count_; }
    QByteArrayView field(qsizetype i) const { return i < qMin(count_, max_fields) ? fields_[i] : QByteArrayView(); }
    QString text(qsizetype i) const { return QString::fromUtf8(field(i)); }
    // The whole line, decoded and trimmed.
    QByteArrayView line() const { return line_; }

private:
    QByteArray decoded_;
    QByteArrayView line_;
    std::array<QByteArrayView, max_fields> fields_{};
    qsizetype count_ = 0;
};

// What a character of peer text can do where it is shown: break the line
// (LineBreak: NEL, LINE and PARAGRAPH SEPARATOR), act as another control
// character (Control: C0, DEL, C1, the line feed and carriage return among
// them), or turn the direction of the text around it (Direction: the
// embeddings, overrides and isolates, LRM, RLM, ALM). The one classification
// behind trace_text and shown_text.
enum class PeerChar { Plain, Control, LineBreak, Direction };
PeerChar peer_char(QChar c);

// Peer text (names, chat texts) as a widget shows it: it stays one line and
// keeps its direction, so a peer can neither forge a line of its own nor make
// a name read backwards. Controls show as their control pictures (U+2400 +
// code, DEL as U+2421, C1 as U+FFFD), line breaks as U+2424, direction
// controls are removed. With max_chars >= 0 at most that many characters show
// and a cut text ends in "…(N characters)". The one routine for every place
// the chat client shows text it received.
QString shown_text(QStringView text, qsizetype max_chars = -1);

// A peer's user name as a widget shows it: shown_text, and every character
// that shows nothing or makes two different names look alike is written as
// "<U+XXXX>": format characters (zero-width spaces and joiners, the byte-order
// mark, soft hyphen, the direction controls that shown_text removes), the
// other default-ignorable characters (variation selectors, fillers, the
// combining grapheme joiner), blank-looking letters (U+2800, the Hangul
// fillers), spaces other than U+0020 and U+3000, and any space at either end.
// So "guest" and "guest" + U+200B never show alike.
QString shown_name(QStringView name);

// Peer text made fit for a debug trace: at most max_chars characters (a cut
// text ends in "...(N characters)"), control characters and line separators
// shown as "\xHH" or "\uHHHH" (every character that is not PeerChar::Plain)
// and "\" as "\\", so a peer can neither flood the trace nor send escape
// sequences to the operator's terminal. The one routine for every trace of
// received text, in the server and the client alike.
QString trace_text(QStringView text, qsizetype max_chars = 160);
QString trace_text(QByteArrayView utf8, qsizetype max_chars = 160);

// Free text that travels inside a line (chat texts, brush and layer names in
// paint log lines): CR and LF are dropped (a line never breaks), then ":" ->
// "&+", "," -> "&-", "@" -> "&*" in this order; "&" itself is not escaped.
// unescape_text undoes the three in the same order. The one routine for every
// text put on the wire, by the client's chat and by the paint log alike.
QString escape_text(const QString& text);
QString unescape_text(QStringView text);

// User name in "login": ":" -> "&+" only.
QString escape_name(const QString& name);
// The "login" field of a user name: line breaks made blanks, escaped with
// escape_name, and the name cut (never inside an escape or a surrogate pair)
// so the field takes at most max_name_length UTF-16 units, which is all a
// server takes.
QString login_name_field(const QString& name);
// Whether the name travels whole in login_name_field.
bool login_name_fits(const QString& name);

// True for characters that end a line on some reader: LF, CR, VT, FF, NEL,
// LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool is_line_break(QChar c);
// The text with every line break character replaced by a blank.
QString no_line_breaks(const QString& text);

// Server text: host, port and protocol version joined by ":".
struct ServerText {
    QString host;
    int port = 0;
    int version = 0;
};
QString make_server_text(const QString& host, int port, int version = protocol_version);
// Fewer than 3 fields gives none; extra fields are ignored.
std::optional<ServerText> parse_server_text(const QString& text);

// Connection code: "@" + scramble_text(server text).
QChar scramble_char(QChar c);
QString scramble_text(const QString& text);
QChar decode_server_char(QChar c);
QString decode_server_text(const QString& text);
QString make_connection_code(const QString& host, int port);
// Accepts a plain server text or "@" followed by a connection code (blanks
// around the code are ignored).
std::optional<ServerText> parse_server_input(const QString& text);

} // namespace proto
