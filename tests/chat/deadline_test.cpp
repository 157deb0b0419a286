// The tests' deadlines (tests/deadline.h): the one factor that stretches them,
// the deadline of a wait that guards progress, and what a wait tells when its
// deadline passes; and the ports the end-to-end tests' servers take
// (tests/free_port.h).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>
#include <climits>
#include <string>

#include "deadline.h"
#include "free_port.h"
#include "server/server_fixture.h"
#include "virtual_display.h"

TEST(TestDeadline, TheFactorIsANumberFromOneUpAndAnythingElseCountsAsOne)
{
    const struct {
        const char* text;
        double scale;
    } cases[] = {
        {"", 1},   {"1", 1},    {"3", 3},      {" 4\n", 4},  {"2.5", 2.5}, {"1000", 1000},
        {"0", 1},  {"0.5", 1},  {"-3", 1},     {"1001", 1},  {"abc", 1},   {"3x", 1},
        {"nan", 1}, {"inf", 1}, {"1e9", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk_test::time_scale_of(c.text), c.scale) << '"' << c.text << '"';
    // The deadlines of this run: the factor of its setting, never shorter than named.
    EXPECT_EQ(zk_test::time_scale(), zk_test::time_scale_of(qgetenv("ZK_TEST_TIME_SCALE")));
    EXPECT_NEAR(zk_test::deadline_ms(2000), 2000 * zk_test::time_scale(), 1);
    EXPECT_GE(zk_test::deadline_ms(INT_MAX), INT_MAX - 1);
}

TEST(TestDeadline, ProgressMovesTheIdleDeadlineOnWithinTheOverallBound)
{
    const int idle = 40;
    const int idle_here = zk_test::deadline_ms(idle);
    zk_test::progress_deadline d(idle, 1000000);
    EXPECT_FALSE(d.passed(1));
    QThread::msleep(idle_here + 20);
    EXPECT_FALSE(d.passed(2)) << "progress, however late, starts the idle time again";
    QThread::msleep(idle_here + 20);
    EXPECT_TRUE(d.passed(2)) << "no progress for the idle time";
    EXPECT_TRUE(d.stalled());
    EXPECT_STREQ(d.why(), "no progress within the idle time");

    // Progress all along: the overall bound ends it.
    zk_test::progress_deadline bounded(1000000, idle);
    qint64 measure = 0;
    bool passed = false;
    while (!passed) {
        passed = bounded.passed(++measure);
        QThread::msleep(5);
    }
    EXPECT_FALSE(bounded.stalled());
    EXPECT_STREQ(bounded.why(), "still going at the overall bound");
}

// Waits that run out say so on the error output, with their deadline as named
// and the line that waited; a pause, and a wait that ends in time, say nothing.
TEST(TestDeadline, AWaitThatRunsOutTellsWhereItWaitedAndAPauseStaysSilent)
{
    test::app();
    const std::string file = QFileInfo(QStringLiteral(__FILE__)).fileName().toStdString();
    testing::internal::CaptureStderr();
    zk_test::settle(30);
    EXPECT_TRUE(zk_test::poll_until([] { return true; }, 30));
    EXPECT_TRUE(test::wait_until([] { return true; }, 30));
    const int polled = __LINE__ + 1;
    EXPECT_FALSE(zk_test::poll_until([] { return false; }, 30));
    const int waited = __LINE__ + 1;
    EXPECT_FALSE(test::wait_until([] { return false; }, 40));
    const std::string told = testing::internal::GetCapturedStderr();

    const QStringList lines = QString::fromStdString(told).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << told;
    const QString scale = QString::number(zk_test::time_scale());
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("poll_until: deadline of 30 ms (x%1) passed (%2:%3, ")
                                        .arg(scale, QString::fromStdString(file))
                                        .arg(polled)))
        << told;
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("wait_until: deadline of 40 ms (x%1) passed (%2:%3, ")
                                        .arg(scale, QString::fromStdString(file))
                                        .arg(waited)))
        << told;
}

// The ephemeral range as the system's setting gives it; Linux's default for a
// setting that says nothing usable.
TEST(TestPorts, TheEphemeralRangeIsReadFromTheSettingsText)
{
    const struct {
        const char* text;
        int first, last;
    } cases[] = {
        {"32768\t60999\n", 32768, 60999},
        {"1024 65535", 1024, 65535},
        {"", 32768, 60999},
        {"abc", 32768, 60999},
        {"40000", 32768, 60999},
        {"50000 40000", 32768, 60999},
        {"0 1000", 32768, 60999},
        {"1000 70000", 32768, 60999},
        {"1 2 3", 32768, 60999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk_test::ephemeral_range_of(c.text), std::make_pair(c.first, c.last)) << '"' << c.text << '"';
}

// A free port lies outside the range the machine's connections take their own
// ports from, and a server can listen on it; where the range leaves no port
// outside it (it covers every port from 1024 up), the system picks one.
TEST(TestPorts, AFreePortLiesOutsideTheEphemeralRangeAndCanBeListenedOn)
{
    test::app();
    const std::pair<int, int> ranges[] = {zk_test::ephemeral_range(), {2000, 65535}, {1024, 60000}, {1024, 65535}};
    for (const auto& range : ranges) {
        const auto [first, last] = range;
        SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last));
        const bool room = first > 1024 || last < 65535;
        for (int i = 0; i < 20; ++i) {
            const quint16 port = zk_test::free_port_in(range);
            ASSERT_GE(port, 1024);
            if (room) {
                EXPECT_TRUE(port < first || port > last) << port;
            }
            QTcpServer server;
            EXPECT_TRUE(server.listen(QHostAddress::AnyIPv4, port)) << port;
        }
    }
}

// A server's box that says its port is in use (so the test starts it again on
// another) against the other things its box may say.
TEST(TestPorts, OnlyABoxSayingThePortIsInUseTellsThatItWasTaken)
{
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"Could not listen on port 4000\nThe bound address is already in use", true},
        {"Could not listen on port 4000\nAddress already in use", true},
        {"Could not listen on port 4001\nThe bound address is already in use", false}, // another port
        {"Could not listen on port 40000\nThe bound address is already in use", false},
        {"Could not listen on port 4000\nThe port must be a number from 1 to 65535.", false},
        {"Could not listen on port 4000\nThe address is protected", false},
        {"The bound address is already in use", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk_test::box_says_port_taken(QString::fromUtf8(c.text), 4000), c.taken) << c.text;
}
