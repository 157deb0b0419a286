#pragma once
// The message tables of the chat wire: every command word of both directions
// with the field count its receiver tests (the command word counted) and the
// debug text of a failed test, and builders for the lines themselves.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>

namespace proto {

enum class Msg {
    // client to server
    Login,
    UserList,
    ImageList,
    MaxImageSize,
    ExecCount,
    ImgCmdCount,
    ImgScmdCount,
    GetImgCmd,
    GetImgScmd,
    NewImage,
    AddImgCmd,
    AddImgScmd,
    // server to client
    Hello,
    UserId,
    Pass,
    UserInfo,
    ImageInfo,
    NewImageReply,
    MaxImageSizeReply,
    ImgCmdCountReply,
    ImgScmdCountReply,
    ImageCmd,
    ImageScmd,
    Refused,
};

enum class Count { Any, Exactly, AtLeast };

struct MessageRule {
    const char* word;
    Msg msg;
    Count count;
    int fields;
    // Debug text when the field count fails; null: the line is dropped silently.
    const char* count_error;
    // Whether the line itself is appended to the debug text.
    bool quote_line;
};

// Lines a server reads (sent by clients), and lines a client reads.
std::span<const MessageRule> client_messages();
std::span<const MessageRule> server_messages();

// The rule for a command word, or null for an unknown word.
const MessageRule* find_rule(std::span<const MessageRule> table, const QString& word);
const MessageRule* find_rule_utf8(std::span<const MessageRule> table, QByteArrayView word);
bool count_ok(const MessageRule& rule, qsizetype field_count);

// Why the server refused a login or a request, sent as "refused:<word>" just
// before it closes the connection, so that a client learns why it was cut off
// instead of losing its lines unseen. A client that does not know the line
// still sees the connection end.
//   LoginRate   "login_rate"    too many logins from the client's address
//   ServerFull  "server_full"   no room left for another user
//   HistoryFull "history_full"  no room left for commands or images
//   UserQuota   "user_quota"    the user or the address stored all it may for now
//   TooManyConnections "too_many_connections"  the address has too many
//               connections that have not logged in
enum class Refusal { LoginRate, ServerFull, HistoryFull, UserQuota, TooManyConnections };
const char* refusal_word(Refusal reason);
// The reason a received word names, or none for a word this side does not know.
std::optional<Refusal> refusal_of(const QString& word);

// "user_id:" is recognised by the prefix of the whole line, before any other test.
inline constexpr char user_id_prefix[] = "user_id:";

// The client's fetch window: with `count` commands on the server, `requested`
// asked for and `received` arrived, the next range [from, to) to ask for, or
// none when everything is asked for or 500 or more asked-for commands are still
// missing. At most 200 positions per window.
inline constexpr int fetch_window = 200;
inline constexpr int fetch_missing_limit = 500;
struct FetchRange {
    long long from = 0;
    long long to = 0;
};
std::optional<FetchRange> next_fetch_window(long long count, long long requested, long long received);

// Builds one line (without "\n"): the fields joined by ":".
namespace detail {
inline void add_field(QString& s, const QString& v) { s += v; }
inline void add_field(QString& s, const char* v) { s += QLatin1String(v); }
inline void add_field(QString& s, int v) { s += QString::number(v); }
inline void add_field(QString& s, qint64 v) { s += QString::number(v); }
inline void add_field(QString& s, bool v) { s += v ? QLatin1Char('1') : QLatin1Char('0'); }
} // namespace detail

template <typename... Fields>
QString make_line(const char* word, const Fields&... fields)
{
    QString s = QLatin1String(word);
    ((s += QLatin1Char(':'), detail::add_field(s, fields)), ...);
    return s;
}

} // namespace proto
