#pragma once
// Collects received bytes and hands out complete lines. Memory stays bounded:
// a line longer than the cap (or that many bytes without a "\n") is reported as
// TooLong and the caller is expected to drop the connection; callers feed more
// bytes only when next() asked for them (NeedMore).
#include "protocol/protocol.h"

#include <QByteArray>

namespace proto {

class LineBuffer {
public:
    enum class Result { Line, NeedMore, TooLong };

    explicit LineBuffer(qsizetype max_line = max_line_bytes) : max_line_(max_line) {}

    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // The next complete line without its "\n".
    Result next(QByteArray& line);

    qsizetype pending() const { return buf_.size() - start_; }
    qsizetype max_line() const { return max_line_; }
    void clear();

private:
    QByteArray buf_;
    qsizetype start_ = 0;  // first byte not yet handed out
    qsizetype scan_ = 0;   // bytes before this offset hold no "\n"
    qsizetype max_line_;
    bool broken_ = false;
};

} // namespace proto
