#include "protocol/line_buffer.h"

namespace proto {

void LineBuffer::append(const char* data, qsizetype size)
{
    if (broken_ || size <= 0)
        return;
    if (start_ > 0 && start_ >= buf_.size() / 2) {
        buf_.remove(0, start_);
        scan_ -= start_;
        start_ = 0;
    }
    buf_.append(data, size);
}

LineBuffer::Result LineBuffer::next(QByteArray& line)
{
    if (broken_)
        return Result::TooLong;
    const qsizetype from = qMax(start_, scan_);
    const qsizetype nl = buf_.indexOf('\n', from);
    if (nl < 0) {
        scan_ = buf_.size();
        if (buf_.size() - start_ > max_line_) {
            broken_ = true;
            return Result::TooLong;
        }
        return Result::NeedMore;
    }
    if (nl - start_ > max_line_) {
        broken_ = true;
        return Result::TooLong;
    }
    line = buf_.mid(start_, nl - start_);
    start_ = nl + 1;
    scan_ = start_;
    if (start_ == buf_.size()) {
        buf_.clear();
        start_ = scan_ = 0;
    }
    return Result::Line;
}

void LineBuffer::clear()
{
    buf_.clear();
    start_ = scan_ = 0;
    broken_ = false;
}

} // namespace proto
