#pragma once
// The one Qt core application of a test program (made on first use, or the
// application a test already made), and a capture of the debug output.
#include <QCoreApplication>
#include <QStringList>

namespace zk_test {

inline QCoreApplication& core_app()
{
    static int argc = 1;
    static char name[] = "zk_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *a;
}

// Captures debug output while alive.
struct debug_capture {
    static inline QStringList* lines = nullptr;
    QStringList captured;
    QtMessageHandler old;
    debug_capture()
    {
        lines = &captured;
        old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *lines << m; });
    }
    ~debug_capture()
    {
        qInstallMessageHandler(old);
        lines = nullptr;
    }
    bool has(const QString& start) const
    {
        for (const QString& l : captured)
            if (l.startsWith(start))
                return true;
        return false;
    }
};

} // namespace zk_test
