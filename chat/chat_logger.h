// The chat client's listener of the own picture of a shared image: every
// operation the local user makes becomes one paint log line, kept in order
// together with the number of lines already sent to the relay server.
//
// Lines are numbered from 0 for the logger's whole life. Lines already sent may
// be released to bound memory (release_sent); the numbering and the counts stay
// as if they were still held, and only unsent lines can be read.
#pragma once

#include "paint/paint_log.h"

class c_chat_logger : public c_paint_log_writer {
public:
    // Number of lines finished so far (released ones included).
    int line_count() const { return released_ + int(lines_.size()); }
    // Line i, for released_count() <= i < line_count().
    const QString& line_at(int i) const { return lines_.at(i - released_); }
    // Number of leading lines already sent.
    int sent_count() const { return sent_count_; }
    // Marks the lines before n as sent (n is kept within the held lines).
    void set_sent_count(int n);
    // Drops the lines already sent.
    void release_sent();
    int released_count() const { return released_; }

private:
    int sent_count_ = 0;
    int released_ = 0;
};
