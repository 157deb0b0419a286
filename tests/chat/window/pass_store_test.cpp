#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include "chat_window_fixture.h"
#include "platform/clock.h"
#include "widgets/nsettings.h"

namespace {

QStringList stored_pass_keys() { return NSettings(QString()).childKeys().filter(QRegularExpression("^p_")); }

} // namespace

// Passes stored on a clock that runs 12 ms a line: one write at once, then at most
// one each write interval; the waiting ones are seen by look-ups and written when
// flushed; the file holds the newest passes, as if each had been written.
TEST(PassStore, WritesAtMostOncePerIntervalAndFlushesTheRest)
{
    QTemporaryDir dir;
    set_app_dir_path_for_test(dir.path());
    uint32_t now = 1000;
    zk::set_clock_for_test([&] { return now; });
    {
        c_pass_store passes;
        passes.store("p_first", "one");
        EXPECT_EQ(passes.writes(), 1);
        EXPECT_EQ(NSettings(QString()).value("p_first").toString(), "one");
        const int lines = 5000; // a minute of lines
        for (int i = 0; i < lines; ++i) {
            now += 12;
            passes.store(QStringLiteral("p_k%1").arg(i % 100), QStringLiteral("pass%1").arg(i));
            if (i % 80 == 0)
                passes.tick(); // the window's slow timer
        }
        EXPECT_LE(passes.writes(), 1 + int(lines * 12 / c_pass_store::write_interval_ms));
        EXPECT_GE(passes.writes(), 2);
        EXPECT_TRUE(passes.waiting());
        EXPECT_EQ(passes.load("p_k99"), "pass4999"); // not written yet
        EXPECT_NE(NSettings(QString()).value("p_k99").toString(), "pass4999");

        const int before = passes.writes();
        passes.tick(); // the interval has not passed
        EXPECT_EQ(passes.writes(), before);
        EXPECT_TRUE(passes.flush());
        EXPECT_FALSE(passes.waiting());
        EXPECT_TRUE(passes.flush()); // nothing waits: no write
        EXPECT_EQ(passes.writes(), before + 1);
    }
    EXPECT_EQ(stored_pass_keys().size(), max_stored_passes);
    NSettings s{QString()};
    for (int k = 100 - max_stored_passes; k < 100; ++k)
        EXPECT_EQ(s.value(QStringLiteral("p_k%1").arg(k)).toString(), QStringLiteral("pass%1").arg(4900 + k));
    zk::set_clock_for_test(nullptr);
    set_app_dir_path_for_test(QString());
}

// A server greeting 5,000 times with new names and passes: the window writes its
// settings a few times while the lines come, and the last passes when it closes.
TEST_F(ChatWindowTest, AGreetingFloodWritesTheSettingsAFewTimes)
{
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(fake.serverPort());
    ZelkChat& w = start();
    w.login_page->server_edit->setText(endpoint + QStringLiteral(":20"));
    QElapsedTimer clock;
    clock.start();
    w.login_btn_clicked();
    ASSERT_TRUE(test::wait_until([&] { return fake.hasPendingConnections(); }));
    QTcpSocket* peer = fake.nextPendingConnection();
    const int greetings = 5000;
    QByteArray lines;
    for (int i = 0; i < greetings; ++i)
        lines += "hello:srv" + QByteArray::number(i) + "\npass:pass" + QByteArray::number(i) + "\n";
    peer->write(lines);
    const QString last_key = pass_key(endpoint, QStringLiteral("srv%1").arg(greetings - 1));
    ASSERT_TRUE(test::wait_until([&] { return w.passes.load(last_key) == QStringLiteral("pass%1").arg(greetings - 1); },
                                 120000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(w.passes.writes(), 2 + int(elapsed / c_pass_store::write_interval_ms)) << elapsed << " ms";
    window.reset(); // the program's end
    EXPECT_EQ(NSettings(QString()).value(last_key).toString(), QStringLiteral("pass%1").arg(greetings - 1));
    EXPECT_EQ(stored_pass_keys().size(), max_stored_passes);
}
