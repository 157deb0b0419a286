// The chat client's player of paint log lines: one per user picture of a shared
// image, executing that user's lines on the picture's paint engine directly, so
// replayed commands are never reported again and no local stroke is touched.
// play() takes the reader's skip flag (leave the line's drawing out) and honours
// it only while the replay setting g_skip_erased is on; the image tab's replay
// passes false for every line, so all drawing is played, also what a later clear
// erased (see chat/chat_tab.h).
#pragma once

#include "paint/paint_log.h"

class c_chat_log_player : public c_paint_log_reader {
public:
    explicit c_chat_log_player(c_paint_engine* engine) : c_paint_log_reader(engine) {}

    bool play(const QString& line, bool skip) { return c_paint_log_reader::play(line, skip && g_skip_erased); }
};
