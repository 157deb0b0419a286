#pragma once
// The one Qt core application of a test program (made on first use, or the
// application a test already made).
#include <QCoreApplication>

namespace zk_test {

inline QCoreApplication& core_app()
{
    static int argc = 1;
    static char name[] = "zk_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = QCoreApplication::instance() ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
    return *a;
}

} // namespace zk_test
