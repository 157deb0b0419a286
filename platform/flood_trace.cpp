/*
 * Limits traces per kind: due() decides under the mutex whether a kind is due and resets its
 * count, and write() then formats and prints the line after the lock is released.
 */
#include "platform/flood_trace.h"

#include <QDebug>

#include "platform/clock.h"

namespace zk {

std::optional<int64_t> flood_trace::due(const char* kind)
{
    const uint32_t now = now_ms();
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The keys are views of the literal's text, so the literal must outlive the map; the first
    // event of a new kind is always traced.
    const auto [it, first] = m_kinds.try_emplace(std::string_view(kind));
    kind_state& k = it->second;
    // deadline_passed compares correctly across the clock's wrap; with interval_ms at 0 every
    // event is due.
    if (!first && !deadline_passed(now, k.last_ms + interval_ms)) {
        ++k.left_out;
        return std::nullopt;
    }
    const int64_t left_out = k.left_out;
    k = kind_state{now, 0};
    return left_out;
}

void flood_trace::write(const char* kind, const QString& detail, int64_t left_out)
{
    QString t = QString::fromUtf8(kind) + detail;
    if (left_out > 0)
        t += QStringLiteral(" (and %1 more)").arg(left_out);
    // Without a QDebug stream: its destructor could not pass a failed allocation on.
    qDebug("%s", qUtf8Printable(t));
}

flood_trace& flood_trace::shared()
{
    static flood_trace trace;
    return trace;
}

void trace_caught(const char* where, const char* what) noexcept
{
    flood_trace::shared().event(
        where, [&] { return QStringLiteral(": ") + QString::fromUtf8(what ? what : "unknown exception"); });
}

} // namespace zk
