/*
 * Keeps the sent mark within the held lines and drops sent lines, keeping numbering absolute.
 */
#include "chat/chat_logger.h"

#include <algorithm>

void c_chat_logger::set_sent_count(int n) { sent_count_ = std::clamp(n, released_, line_count()); }

void c_chat_logger::release_sent()
{
    lines_.erase(lines_.begin(), lines_.begin() + (sent_count_ - released_));
    released_ = sent_count_;
}
