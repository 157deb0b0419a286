#pragma once
// What a failing end-to-end test leaves beside the build: at its first failure a
// screenshot of each virtual display of the process (tests/virtual_display.h),
// and any picture the test saves itself. The names hold the test's and the
// process's, so that tests failing at once each keep their own, two processes
// running the same test included. Every test program that includes this takes
// the screenshots (the listener joins the test program's as it starts).
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <iostream>

#include "virtual_display.h"

namespace zk_test {

// Where the failing test leaves a picture (`what` it shows, when it leaves more
// than one).
inline QString
failure_shot_path(const QString& what = QString(),
                  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
{
    QString name =
        test ? QStringLiteral("%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))
             : QStringLiteral("test");
    if (!what.isEmpty())
        name += QLatin1Char('-') + what;
    name.replace(QLatin1Char('/'), QLatin1Char('-')); // parameterized tests' names hold slashes
    return QDir::cleanPath(QStringLiteral(ZK_BIN_DIR "/../e2e-%1-%2.png").arg(name).arg(::getpid()));
}

// Takes the screenshots at a test's first failure, when the screens still show
// what went wrong. (A result is told while the test program's lock is held: the
// test is the one that started.)
class failure_shots : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        m_test = &test;
        m_taken = false;
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed() || m_taken)
            return;
        m_taken = true;
        int n = 0;
        for (const VirtualDisplay* d : VirtualDisplay::live()) {
            if (!d->ok() || !d->alive())
                continue;
            const QString file = failure_shot_path(n++ == 0 ? QString() : QStringLiteral("display%1").arg(n), m_test);
            d->run(QStringLiteral("/usr/bin/import"), {"-window", "root", file});
            std::cerr << (QFileInfo::exists(file) ? "the screen at the first failure is saved in "
                                                  : "the screen at the first failure could not be saved in ")
                      << file.toStdString() << "\n";
        }
    }

private:
    const ::testing::TestInfo* m_test = nullptr;
    bool m_taken = false;
};

inline const bool failure_shots_joined = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new failure_shots);
    return true;
}();

} // namespace zk_test
