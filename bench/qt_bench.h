#pragma once
// The main of a benchmark program that needs widgets: a QApplication on the
// offscreen platform (unless QT_QPA_PLATFORM asks for another) and a failure box
// that never waits for a click; `prepare` runs once the application exists.
#include <QApplication>
#include <functional>

#include <benchmark/benchmark.h>

#include "framework/application.h"

inline int run_qt_benchmarks(int argc, char** argv, const std::function<void()>& prepare = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    zk::set_message_box_hook([](const QString& text, const QString&, int) {
        qWarning("message box: %s", qPrintable(text));
        return 1;
    });
    if (prepare)
        prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
