#include "protocol/line_buffer.h"

namespace proto {

void LineBuffer::compact()
{
    if (start_ > 0 && start_ >= buf_.size() / 2) {
        buf_.remove(0, start_);
        scan_ -= start_;
        start_ = 0;
    }
}

void LineBuffer::append(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    compact();
    buf_.append(data, size);
}

char* LineBuffer::prepare(qsizetype size)
{
    compact();
    prepared_ = buf_.size();
    buf_.resize(prepared_ + size);
    return buf_.data() + prepared_;
}

void LineBuffer::commit(qsizetype used) { buf_.resize(prepared_ + qMax<qsizetype>(used, 0)); }

LineBuffer::Result LineBuffer::next(QByteArrayView& line)
{
    if (skipping_) {
        const qsizetype nl = buf_.indexOf('\n', start_);
        if (nl < 0) {
            clear();
            skipping_ = true;
            return Result::NeedMore;
        }
        skipping_ = false;
        start_ = scan_ = nl + 1;
    }
    const qsizetype nl = buf_.indexOf('\n', qMax(start_, scan_));
    if (nl < 0) {
        scan_ = buf_.size();
        if (buf_.size() - start_ > max_line_) {
            // Too long already: what is held goes, the rest of the line is
            // dropped as it arrives.
            clear();
            skipping_ = true;
            return Result::TooLong;
        }
        return Result::NeedMore;
    }
    const bool too_long = nl - start_ > max_line_;
    line = QByteArrayView(buf_.constData() + start_, nl - start_);
    // The bytes stay in place until the next append, so `line` stays valid
    // (even resizing writes a terminator into the buffer).
    start_ = scan_ = nl + 1;
    return too_long ? Result::TooLong : Result::Line;
}

LineBuffer::Result LineBuffer::next(QByteArray& line)
{
    QByteArrayView view;
    const Result r = next(view);
    if (r == Result::Line)
        line = view.toByteArray();
    return r;
}

void LineBuffer::clear()
{
    buf_.resize(0);
    start_ = scan_ = 0;
    skipping_ = false;
}

} // namespace proto
