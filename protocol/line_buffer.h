#pragma once
// Collects received bytes and hands out complete lines. Memory stays bounded:
// a line longer than the cap is never held. It is reported once as TooLong and
// discarded up to and including its "\n" (bytes that arrive for it later are
// dropped as they come); the lines after it are handed out as usual. Callers
// feed more bytes only when next() asked for them (NeedMore), so at most one
// line cap plus one chunk is held.
#include "protocol/protocol.h"

#include <QByteArray>
#include <QByteArrayView>

namespace proto {

class LineBuffer {
public:
    enum class Result { Line, NeedMore, TooLong };

    explicit LineBuffer(qsizetype max_line = max_line_bytes) : max_line_(max_line) {}

    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // Room for up to `size` more bytes read straight into the buffer; commit()
    // then keeps the first `used` of them (nothing else may come between).
    char* prepare(qsizetype size);
    void commit(qsizetype used);

    // The next complete line without its "\n". The view stays valid until the
    // next append, prepare or clear.
    Result next(QByteArrayView& line);
    Result next(QByteArray& line);

    qsizetype pending() const { return buf_.size() - start_; }
    qsizetype max_line() const { return max_line_; }
    void clear();

private:
    void compact();

    QByteArray buf_;
    qsizetype start_ = 0;    // first byte not yet handed out
    qsizetype scan_ = 0;     // bytes before this offset hold no "\n"
    qsizetype prepared_ = 0; // size before prepare()
    qsizetype max_line_;
    bool skipping_ = false; // inside a line already reported as too long
};

} // namespace proto
