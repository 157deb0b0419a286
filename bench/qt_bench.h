#pragma once
// The main of a benchmark program that needs widgets: a QApplication on the
// offscreen platform (unless QT_QPA_PLATFORM asks for another) and a failure box
// that never waits for a click; the pixel kernels chosen as the programs' start-up
// chooses them (detect_sse2: SSE2, and AVX2 where the processor has it); `prepare`
// runs once the application exists.
#include <QApplication>
#include <functional>

#include <benchmark/benchmark.h>

#include "framework/dialogs.h"
#include "picture/blend.h"

inline int run_qt_benchmarks(int argc, char** argv, const std::function<void()>& prepare = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Boxes are warned of and file questions cancelled: nothing waits for a click.
    struct warning_dialogs : zk::dialogs {
        zk::box_answer message_box(const QString&, const QString& text, zk::box_buttons) override
        {
            qWarning("message box: %s", qPrintable(text));
            return zk::box_answer::ok;
        }
        QString file_name(zk::file_question, const QString&, const QString&) override { return QString(); }
    } dialogs;
    zk::scoped_dialogs dialogs_in_use(dialogs);
    detect_sse2();
    if (prepare)
        prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
