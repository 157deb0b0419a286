/*
 * Holds the message rules of both sides: for each word, its message kind, how its field count is
 * checked, a count, a text and a flag. There is one table for the messages the client reads and
 * one for those the server reads. Callers pick a table, look up a received word with find_rule or
 * find_rule_utf8, and check its field count with count_ok. Refusal reasons map to and from their
 * wire words. next_fetch_window decides the next range of commands to request.
 */
#include "protocol/messages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace proto {

namespace {

// Short and long words share a kind ("ic" and "img_cmd_count", "i" and "add_img_cmd"). Within a
// table every word appears only once, so the first match is the only one.
constexpr std::array client_table{
    MessageRule{"login", Msg::Login, Count::AtLeast, 3, "login error", false},
    MessageRule{"user_list", Msg::UserList, Count::Any, 0, nullptr, false},
    MessageRule{"image_list", Msg::ImageList, Count::Any, 0, nullptr, false},
    MessageRule{"max_image_size", Msg::MaxImageSize, Count::Any, 0, nullptr, false},
    MessageRule{"ec", Msg::ExecCount, Count::Exactly, 4, nullptr, false},
    MessageRule{"img_cmd_count", Msg::ImgCmdCount, Count::Exactly, 2, "img_cmd_count error:", true},
    MessageRule{"ic", Msg::ImgCmdCount, Count::Exactly, 2, "img_cmd_count error:", true},
    MessageRule{"sic", Msg::ImgScmdCount, Count::Exactly, 2, "img_cmd_count error:", true},
    MessageRule{"get_img_cmd", Msg::GetImgCmd, Count::Exactly, 4, nullptr, false},
    MessageRule{"get_img_scmd", Msg::GetImgScmd, Count::Exactly, 4, nullptr, false},
    MessageRule{"new_image", Msg::NewImage, Count::Exactly, 5, "new_image error:", true},
    MessageRule{"i", Msg::AddImgCmd, Count::Exactly, 3, nullptr, false},
    MessageRule{"add_img_cmd", Msg::AddImgCmd, Count::Exactly, 3, nullptr, false},
    MessageRule{"spi", Msg::AddImgScmd, Count::Exactly, 3, nullptr, false},
};

// "max_image_size", "new_image", "img_cmd_count" and "i" appear in both tables with different
// kinds and counts, so a lookup must use the table of the side doing the reading.
constexpr std::array server_table{
    MessageRule{"hello", Msg::Hello, Count::AtLeast, 2, "hello error", false},
    MessageRule{"pass", Msg::Pass, Count::AtLeast, 2, "pass error", false},
    MessageRule{"user_info", Msg::UserInfo, Count::Exactly, 6, "user_info error", false},
    MessageRule{"max_image_size", Msg::MaxImageSizeReply, Count::Exactly, 3, nullptr, false},
    MessageRule{"new_image", Msg::NewImageReply, Count::Exactly, 7, "new_image error", false},
    MessageRule{"image_info", Msg::ImageInfo, Count::Exactly, 7, "image_info error", false},
    MessageRule{"img_cmd_count", Msg::ImgCmdCountReply, Count::Exactly, 3, "img_cmd_count error", false},
    MessageRule{"img_scmd_count", Msg::ImgScmdCountReply, Count::Exactly, 3, "img_cmd_count error", false},
    MessageRule{"i", Msg::ImageCmd, Count::Exactly, 4, "img_cmd_error", false},
    MessageRule{"image_cmd", Msg::ImageCmd, Count::Exactly, 4, "img_cmd_error", false},
    MessageRule{"si", Msg::ImageScmd, Count::Exactly, 4, "img_cmd_error", false},
    MessageRule{"image_scmd", Msg::ImageScmd, Count::Exactly, 4, "img_cmd_error", false},
    MessageRule{"refused", Msg::Refused, Count::Exactly, 2, "refused error", false},
};

constexpr std::array refusal_words{
    std::pair{Refusal::LoginRate, "login_rate"},
    std::pair{Refusal::ServerFull, "server_full"},
    std::pair{Refusal::HistoryFull, "history_full"},
    std::pair{Refusal::UserQuota, "user_quota"},
    std::pair{Refusal::TooManyConnections, "too_many_connections"},
};

} // namespace

std::span<const MessageRule> client_messages() { return client_table; }
std::span<const MessageRule> server_messages() { return server_table; }

// Linear search comparing the QString with each Latin-1 word; null for an unknown word.
const MessageRule* find_rule(std::span<const MessageRule> table, const QString& word)
{
    for (const MessageRule& r : table)
        if (word == QLatin1String(r.word))
            return &r;
    return nullptr;
}

// Compares the raw bytes with each word directly, so no text conversion is needed; null for an
// unknown word.
const MessageRule* find_rule_utf8(std::span<const MessageRule> table, QByteArrayView word)
{
    for (const MessageRule& r : table)
        if (word == QByteArrayView(r.word))
            return &r;
    return nullptr;
}

const char* refusal_word(Refusal reason)
{
    for (const auto& [r, word] : refusal_words)
        if (r == reason)
            return word;
    return "";
}

// The inverse of refusal_word over the same five pairs; an unknown word gives none.
std::optional<Refusal> refusal_of(const QString& word)
{
    for (const auto& [r, w] : refusal_words)
        if (word == QLatin1String(w))
            return r;
    return std::nullopt;
}

// Any accepts every count, Exactly needs an equal count (4 for "ec"), and AtLeast needs a count no
// smaller (3 or more for "login").
bool count_ok(const MessageRule& rule, qsizetype field_count)
{
    switch (rule.count) {
    case Count::Any: return true;
    case Count::Exactly: return field_count == rule.fields;
    case Count::AtLeast: return field_count >= rule.fields;
    }
    // A Count value outside the three named ones is refused.
    return false;
}

std::optional<FetchRange> next_fetch_window(long long count, long long requested, long long received)
{
    // Nothing is fetched once every command up to count has been requested, or while requests run
    // fetch_missing_limit or more ahead of what has arrived.
    if (count <= requested || requested >= received + fetch_missing_limit)
        return std::nullopt;
    // With count 100 and requested 40, the range runs from 40 to 40 + fetch_window, capped at 100.
    return FetchRange{requested, std::min(requested + fetch_window, count)};
}

} // namespace proto
