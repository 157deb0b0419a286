#pragma once
// Traces of events a peer can repeat without end (lines it sends that are
// refused, commands refused by a budget or for want of memory): the first of a
// kind is traced at once, then at most one every interval_ms, each with the
// number of that kind left out since the previous trace ("... (and 41 more)").
//
// What holds:
// - A kind is its text, a string literal (two literals of equal text are one
//   kind); the trace line is the kind followed by the event's detail.
// - The detail is made only for a trace that is written: an event left out
//   costs one look-up and one count.
// - Nothing leaves event(): when memory runs out the trace is dropped, so the
//   paths that trace a failed allocation may call it.
// - The clock decides only what is traced, never what is done: replay stays
//   the same on every client.
#include <QString>

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace zk {

class flood_trace {
public:
    // Tests set 0 to see every event traced.
    uint32_t interval_ms = 1000;

    // An event of the kind; detail() gives the text after the kind.
    template <class Detail>
    void event(const char* kind, Detail&& detail) noexcept
    {
        try {
            if (const auto left_out = due(kind))
                write(kind, detail(), *left_out);
        } catch (...) {
        }
    }
    void event(const char* kind) noexcept
    {
        event(kind, [] { return QString(); });
    }

    // The one trace the whole process shares: the engines and players of
    // every picture, so many pictures cannot multiply a flood.
    static flood_trace& shared();

private:
    // Whether a trace of the kind is due now, with the number left out since the last one.
    std::optional<int64_t> due(const char* kind);
    static void write(const char* kind, const QString& detail, int64_t left_out);

    struct kind_state {
        uint32_t last_ms = 0;
        int64_t left_out = 0;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string_view, kind_state> m_kinds;
};

// Traces an exception caught at where (a string literal) on the shared trace:
// "<where>: <what>" (what() or the thrown text, or "unknown exception"), at
// most once a second per where, as a body that fails fails again every time
// it runs.
void trace_caught(const char* where, const char* what) noexcept;

// Runs f; any exception is caught and traced (trace_caught), never passed on:
// no exception may cross Qt's event loop (the windows' slots and ticks, the
// chat client's socket and tick handlers).
template <class F>
void run_guarded(const char* where, F&& f) noexcept
{
    try {
        f();
    } catch (const std::exception& e) {
        trace_caught(where, e.what());
    } catch (const char* text) {
        trace_caught(where, text);
    } catch (...) {
        trace_caught(where, nullptr);
    }
}

} // namespace zk
