// The chat log under long chat lines: one received line without spaces (60 KB,
// the most the server relays) put on top of a shown log, laid out and painted,
// as the GUI thread pays for it. The shipped path cuts what one line shows and
// wraps anywhere; the log is kept full (old lines dropped) so trimming is paid
// too. "uncut" shows the whole 60 KB line with wrapping anywhere alone, and
// "word wrap" the widget's default wrapping for the same uncut line (only a
// few iterations: it is the slow case the log avoids).
#include <QCoreApplication>
#include <QAbstractScrollArea>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include "bench/qt_bench.h"

#include "chat/chat_tab.h"
#include "chat/window/chat_log.h"

namespace {

QString long_text(qsizetype chars) { return QString(chars, QLatin1Char('x')); }

// Lays out and paints what the log shows now.
void show_now(QAbstractScrollArea& log)
{
    log.viewport()->repaint();
    QCoreApplication::processEvents();
}

void BM_ChatLogLongLine(benchmark::State& state)
{
    ChatLog log;
    log.resize(800, 300);
    log.show();
    const QString line = chat_log_line(QStringLiteral("peer"), long_text(state.range(0)));
    for (int i = 0; i < 600; ++i) // a full log
        log.add_text(line);
    show_now(log);
    for (auto _ : state) {
        log.add_text(chat_log_line(QStringLiteral("peer"), long_text(state.range(0))));
        show_now(log);
    }
    state.SetLabel("cut to " + std::to_string(chat_line_shown_chars) + " characters, wrap anywhere");
}
BENCHMARK(BM_ChatLogLongLine)->Arg(60 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

void uncut_line(benchmark::State& state, QTextOption::WrapMode wrap)
{
    QPlainTextEdit log;
    log.setWordWrapMode(wrap);
    log.setUndoRedoEnabled(false);
    log.resize(800, 300);
    log.show();
    const QString line = QStringLiteral("peer: ") + long_text(60 * 1024) + QLatin1Char('\n');
    for (auto _ : state) {
        QTextCursor c(log.document());
        c.insertText(line);
        show_now(log);
    }
}

void BM_ChatLogUncutWrapAnywhere(benchmark::State& state) { uncut_line(state, QTextOption::WrapAnywhere); }
BENCHMARK(BM_ChatLogUncutWrapAnywhere)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ChatLogUncutWordWrap(benchmark::State& state) { uncut_line(state, QTextOption::WrapAtWordBoundaryOrAnywhere); }
BENCHMARK(BM_ChatLogUncutWordWrap)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_qt_benchmarks(argc, argv); }
