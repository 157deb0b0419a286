// The chat client's player of paint log lines: one per user picture of a shared
// image, executing that user's lines on the picture's paint engine directly, so
// replayed commands are never reported again and no local stroke is touched.
// The skip flag of a line (drawing that a later clear erased) is honoured only
// while the replay setting g_skip_erased is on.
#pragma once

#include "paint/paint_log.h"

class c_chat_log_player : public c_paint_log_reader {
public:
    explicit c_chat_log_player(c_paint_engine* engine) : c_paint_log_reader(engine) {}

    bool play(const QString& line, bool skip) { return c_paint_log_reader::play(line, skip && g_skip_erased); }
};
