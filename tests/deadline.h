#pragma once
// How long the tests wait. A test waits for something to happen (a reply, a
// window, a file, the end of a child process) at most for a time a machine
// doing other work needs as well; ZK_TEST_TIME_SCALE, a factor (1 when unset),
// stretches every such deadline alike: the test script sets it higher for the
// sanitizer build, which runs several times slower, and a loaded machine may
// set it too. Pauses that only let something settle are no deadlines and stay
// as written. Where a wait guards progress (clients still replaying), its
// deadline moves on while progress shows, within an overall bound.
#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <source_location>
#include <string_view>

namespace zk_test {

// The factor a setting's text gives: a number from 1 to 1000; 1 for an empty
// text or anything else (a deadline never shrinks below the one a test names).
inline double time_scale_of(const QByteArray& text)
{
    bool ok = false;
    const double s = text.trimmed().toDouble(&ok);
    return ok && s >= 1 && s <= 1000 ? s : 1.0;
}

// The factor of ZK_TEST_TIME_SCALE, read once.
inline double time_scale()
{
    static const double scale = time_scale_of(qgetenv("ZK_TEST_TIME_SCALE"));
    return scale;
}

// A deadline of ms milliseconds as this run of the tests gives it.
inline int deadline_ms(int ms)
{
    return int(std::clamp(double(ms) * time_scale(), 0.0, double(INT_MAX)));
}

// Says on the error output that the deadline of a wait (ms, as the test names
// it) passed, and where the wait was called: no wait may run out in a passing
// run, so this names one that did. `wait` names the kind of wait.
inline void tell_deadline_passed(const char* wait, int ms, const std::source_location& where)
{
    std::string_view file = where.file_name();
    file.remove_prefix(file.find_last_of('/') + 1);
    std::fprintf(stderr, "%s: deadline of %d ms (x%g) passed (%.*s:%u, %s)\n", wait, ms, time_scale(), int(file.size()),
                 file.data(), unsigned(where.line()), where.function_name());
}

// A deadline that guards progress: it passes when the measure of progress has
// not changed for idle_ms, or after overall_ms in all (both scaled).
class progress_deadline {
public:
    progress_deadline(int idle_ms, int overall_ms) : m_idle_ms(deadline_ms(idle_ms)), m_overall_ms(deadline_ms(overall_ms))
    {
        m_start.start();
        m_moved.start();
    }

    // Whether the deadline passed, given the measure now (any change is progress).
    bool passed(qint64 measure)
    {
        if (measure != m_measure) {
            m_measure = measure;
            m_moved.restart();
        }
        return stalled() || m_start.elapsed() > m_overall_ms;
    }

    // Nothing moved for the idle time (otherwise the overall bound passed).
    bool stalled() const { return m_moved.elapsed() > m_idle_ms; }

    // Why it passed, for a failure's message.
    const char* why() const
    {
        return stalled() ? "no progress within the idle time" : "still going at the overall bound";
    }

private:
    qint64 m_idle_ms;
    qint64 m_overall_ms;
    qint64 m_measure = LLONG_MIN;
    QElapsedTimer m_start;
    QElapsedTimer m_moved;
};

} // namespace zk_test
