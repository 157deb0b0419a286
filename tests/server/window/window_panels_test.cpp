// The server window on the offscreen platform: the start form, starting and
// its failures, the running view, NG, and saving and loading logs.
#include "picture/pic.h"
#include "server/server.h"
#include "server/window/main_panel.h"
#include "protocol/protocol.h"
#include "server/window/start_panel.h"
#include "server/window/user_model.h"
#include "window_fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

using namespace test;

namespace {

// Registered at static initialisation, so gtest runs WidgetAppEnvironment::SetUp before any test
// in the program; the pointer exists only to give the call a home at namespace scope.
const auto* const widget_app = ::testing::AddGlobalTestEnvironment(new WidgetAppEnvironment);

// Sets only the address and port edits; the name and image-limit edits keep what the window read
// from the settings, so tests that care set those separately.
void fill(MainWindow& w, const QString& address, quint16 port)
{
    w.start_panel()->address_edit()->setText(address);
    w.start_panel()->port_edit()->setText(QString::number(port));
}

// Flushes the pane first, because log lines are gathered and shown later by a timer; without the
// flush the pane could still be empty. A final newline leaves an empty last piece, which is
// dropped, so "a\nb\n" gives two lines, not three.
QStringList pane_lines(MainWindow& w)
{
    w.main_panel()->flush_output();
    QStringList lines = w.main_panel()->output_pane()->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Three windows in turn. The first is built on an empty folder and must write its defaults when
// destroyed, yet drop edits made without a start. The second starts with new values. The third
// must read those values back.
TEST_F(WindowTest, DefaultsFromAnEmptySettingsFileAndWhatIsWrittenBack)
{
    {
        MainWindow& w = window();
        StartPanel* p = w.start_panel();
        EXPECT_EQ(p->port_edit()->text(), "2220");
        EXPECT_EQ(p->max_width_edit()->text(), "1600");
        EXPECT_EQ(p->max_height_edit()->text(), "1600");
        EXPECT_EQ(p->name_edit()->text(), "");
        EXPECT_EQ(w.stack()->currentWidget(), p);
        EXPECT_EQ(w.windowTitle(), "MainWindow");
        // The frame: its named parts, the stack in the central widget's place.
        EXPECT_EQ(w.objectName(), "MainWindow");
        EXPECT_EQ(w.form().menuBar, w.menuBar());
        EXPECT_EQ(w.menuBar()->objectName(), "menuBar");
        ASSERT_NE(w.form().mainToolBar, nullptr);
        EXPECT_EQ(w.form().mainToolBar->objectName(), "mainToolBar");
        EXPECT_TRUE(w.form().mainToolBar->actions().isEmpty());
        EXPECT_EQ(w.form().statusBar, w.statusBar());
        EXPECT_EQ(w.statusBar()->objectName(), "statusBar");
        EXPECT_EQ(w.centralWidget(), w.stack());
        EXPECT_EQ(w.form().centralWidget, w.stack());
        EXPECT_EQ(w.stack()->objectName(), "centralWidget");
        // Edits that never start are not kept.
        p->port_edit()->setText("3333");
        p->name_edit()->setText("never started");
        // Clearing the owning vector destroys the window, which is when the settings get written;
        // the QSettings read below depends on this order.
        windows.clear();
    }
    {
        QSettings ini(ini_path(), QSettings::IniFormat);
        EXPECT_EQ(ini.value("ZelkChatServer/port").toInt(), 2220);
        EXPECT_EQ(ini.value("ZelkChatServer/server_name").toString(), "");
        // web_host is written even when it is empty, so the file always shows the key a user fills
        // for the IP echo.
        EXPECT_TRUE(ini.contains("ZelkChatServer/web_host"));
    }
    const quint16 port = free_port();
    {
        MainWindow& w = window();
        fill(w, "127.0.0.1", port);
        w.start_panel()->name_edit()->setText("relay one");
        w.start_panel()->max_width_edit()->setText("2048");
        // A successful start is what commits the form's values; these edits are the ones expected
        // back in the next window.
        ASSERT_TRUE(w.start_listen());
        windows.clear();
    }
    MainWindow& again = window();
    EXPECT_EQ(again.start_panel()->port_edit()->text(), QString::number(port));
    EXPECT_EQ(again.start_panel()->name_edit()->text(), "relay one");
    EXPECT_EQ(again.start_panel()->max_width_edit()->text(), "2048");
    // Height was never edited, so it carries the 1600 default through the file.
    EXPECT_EQ(again.start_panel()->max_height_edit()->text(), "1600");
    // 0x0077 masks the group and other bits of QFile::Permissions, so any read, write or execute
    // right for them fails the check.
    EXPECT_EQ(QFile::permissions(ini_path()) & 0x0077, 0) << "the settings file is private";
}

// Each stored value is judged on its own. The port "abc" and the width 50 fall back to their
// defaults. The height 3000, which is in range, and the free-text name are taken as stored.
TEST_F(WindowTest, SettingsAreReadAndValuesOutOfRangeFallBackToTheDefaults)
{
    {
        QSettings ini(ini_path(), QSettings::IniFormat);
        ini.setValue("ZelkChatServer/port", "abc");
        ini.setValue("ZelkChatServer/max_image_width", 50);
        ini.setValue("ZelkChatServer/max_image_height", 3000);
        ini.setValue("ZelkChatServer/server_name", "stored name");
    }
    MainWindow& w = window();
    EXPECT_EQ(w.start_panel()->port_edit()->text(), "2220");
    // From the settings, a width of 50 falls back to the 1600 default, unlike the form, where
    // anything below a hundred is raised to 100.
    EXPECT_EQ(w.start_panel()->max_width_edit()->text(), "1600");
    EXPECT_EQ(w.start_panel()->max_height_edit()->text(), "3000");
    EXPECT_EQ(w.start_panel()->name_edit()->text(), "stored name");
}

// Each limit is read on its own: in-range numbers are taken, while text that is no number or lies
// outside its bound falls back to the ServerLimits default. A rate of 0 is accepted and means no
// limit.
TEST_F(WindowTest, ServerLimitsComeFromTheSettingsWithinTheirBounds)
{
    {
        QSettings ini(ini_path(), QSettings::IniFormat);
        ini.setValue("ZelkChatServer/login_burst", 5);
        ini.setValue("ZelkChatServer/login_interval_ms", "abc");
        ini.setValue("ZelkChatServer/user_store_rate", 0);
        ini.setValue("ZelkChatServer/user_store_burst", 100);
        // The spaced " 1000 " is accepted, so the value is trimmed before it is parsed.
        ini.setValue("ZelkChatServer/address_store_rate", " 1000 ");
        ini.setValue("ZelkChatServer/address_store_burst", "99999999999");
        ini.setValue("ZelkChatServer/login_line_bytes", 2048);
        ini.setValue("ZelkChatServer/waiting_per_address", -1);
        ini.setValue("ZelkChatServer/max_history_mb", 200);
    }
    // Defaults come from a default-built ServerLimits, so the expectations follow that struct
    // instead of repeating its numbers.
    const ServerLimits defaults;
    {
        MainWindow& w = window();
        fill(w, "127.0.0.1", free_port());
        ASSERT_TRUE(w.start_listen());
        const Server& s = *w.server();
        EXPECT_EQ(s.login_burst, 5);
        EXPECT_EQ(s.login_interval_ms, defaults.login_interval_ms); // not a number
        EXPECT_EQ(s.user_store_rate, 0);                            // no limit
        EXPECT_EQ(s.user_store_burst, defaults.user_store_burst);   // below a longest line
        EXPECT_EQ(s.address_store_rate, 1000);
        EXPECT_EQ(s.address_store_burst, defaults.address_store_burst); // beyond its bound
        EXPECT_EQ(s.login_line_bytes, 2048);
        EXPECT_EQ(s.waiting_per_address, defaults.waiting_per_address);
        EXPECT_EQ(s.max_history_mb, 200);
        // 200 MB becomes 200 << 20 = 209,715,200 bytes, the byte bound the server checks against.
        EXPECT_EQ(s.max_history_bytes, qint64(200) << 20); // the bound in force
        windows.clear();
    }
    // Written back as they are in force, so the file shows every limit.
    QSettings ini(ini_path(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("ZelkChatServer/login_burst").toInt(), 5);
    // The unparseable "abc" is written back as the value in force, the default 5000.
    EXPECT_EQ(ini.value("ZelkChatServer/login_interval_ms").toInt(), 5000);
    EXPECT_EQ(ini.value("ZelkChatServer/user_store_burst").toInt(), defaults.user_store_burst);
    EXPECT_EQ(ini.value("ZelkChatServer/waiting_per_address").toInt(), 32);
    EXPECT_EQ(ini.value("ZelkChatServer/max_history_mb").toInt(), 200);
    // Nine of the expected keys are the limits set above; the rest are the other keys the window
    // writes. An extra or missing key changes the count.
    EXPECT_EQ(ini.allKeys().filter("ZelkChatServer/").size(), 7 + 9);
}

// Sides stored above 16384 are cut to the picture model's limit rather than replaced by the
// default; 2147483647 is the largest int, so this also exercises the top of the range.
TEST_F(WindowTest, StoredImageLimitsAboveThePictureModelReadAsItsLimit)
{
    {
        QSettings ini(ini_path(), QSettings::IniFormat);
        ini.setValue("ZelkChatServer/max_image_width", 2147483647);
        ini.setValue("ZelkChatServer/max_image_height", 16385);
    }
    MainWindow& w = window();
    EXPECT_EQ(w.start_panel()->max_width_edit()->text(), "16384");
    EXPECT_EQ(w.start_panel()->max_height_edit()->text(), "16384");
}

// The flag is set before the window is built, since the texts are chosen at construction; TearDown
// clears the flag for the next test.
TEST_F(WindowTest, JapaneseTextsWhenTheFlagIsSet)
{
    set_japanese_text(true);
    MainWindow& w = window();
    QStringList labels;
    for (const QLabel* l : w.findChildren<QLabel*>())
        labels << l->text();
    for (const char* text : {"アドレス", "ポート", "サーバー名", "画像の最大の幅", "画像の最大の高さ", "サーバー"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(w.main_panel()->sent_label()->text(), QString::fromUtf8("送信：0KB"));
    EXPECT_EQ(w.menuBar()->actions().value(0)->text(), QString::fromUtf8("ファイル(&F)"));
}

// The server must never announce a side the picture model refuses.
static_assert(proto::max_image_side == pic_max_side);

// Each case goes through read_form alone. Text that is no number, empty, negative or below 100
// becomes 100; spaces are trimmed, so " 2048 " gives 2048; anything above 16384 becomes 16384.
// read_form succeeds every time, so none of these blocks a start.
TEST_F(WindowTest, ImageLimitsBelowAHundredOrNotNumbersBecomeAHundredAndNoneExceedsThePictureModel)
{
    const struct {
        const char* text;
        int limit;
    } cases[] = {{"99", 100},      {"abc", 100},     {"", 100},        {"-5", 100},          {"100", 100},
                 {" 2048 ", 2048}, {"16384", 16384}, {"16385", 16384}, {"2147483647", 16384}};
    MainWindow& w = window();
    for (const auto& c : cases) {
        w.start_panel()->max_width_edit()->setText(c.text);
        w.start_panel()->max_height_edit()->setText(c.text);
        ASSERT_TRUE(w.read_form()) << c.text;
        EXPECT_EQ(w.max_image_width(), c.limit) << c.text;
        EXPECT_EQ(w.max_image_height(), c.limit) << c.text;
    }
    // The server gets them at the start and tells the clients.
    w.start_panel()->max_width_edit()->setText("640");
    // "99" is raised to 100 by the same rule, and that 100 is what the server is given at the
    // start.
    w.start_panel()->max_height_edit()->setText("99");
    fill(w, "127.0.0.1", free_port());
    ASSERT_TRUE(w.start_listen());
    EXPECT_EQ(w.server()->max_image_width, 640);
    EXPECT_EQ(w.server()->max_image_height, 100);
}

// Every case must fail during validation: exactly one error box, no Server object made, and the
// start panel still showing. That sets these apart from a taken port, which does make a Server.
TEST_F(WindowTest, BadPortsAndAddressesAreRefusedBeforeAnythingListens)
{
    const struct {
        const char* port;
        const char* address;
    } cases[] = {
        {"abc", "127.0.0.1"}, {"0", "127.0.0.1"},   {"65536", "127.0.0.1"}, {"", "127.0.0.1"},
        {"1.5", "127.0.0.1"}, {"2220", "bad:addr"}, {"2220", "a b"},        {"2220", "<b>x</b>"},
    };
    MainWindow& w = window();
    for (const auto& c : cases) {
        boxes.clear();
        w.start_panel()->port_edit()->setText(c.port);
        w.start_panel()->address_edit()->setText(c.address);
        EXPECT_FALSE(w.start_listen()) << c.port << " " << c.address;
        ASSERT_EQ(boxes.size(), 1u) << c.port << " " << c.address;
        EXPECT_EQ(boxes[0].title, "error");
        EXPECT_TRUE(boxes[0].text.startsWith("Could not listen on port")) << boxes[0].text.toStdString();
        EXPECT_EQ(w.server(), nullptr);
        EXPECT_EQ(w.stack()->currentWidget(), w.start_panel());
    }
    // After all the refusals the window's port is still the 2220 default, so no refused text
    // reaches the stored port.
    EXPECT_EQ(w.port(), 2220) << "a refused port is not kept";
}

TEST_F(WindowTest, MissingAddressIsRefusedBeforeListeningAndARetrySucceeds)
{
    // An empty address list together with an empty edit leaves no address to publish, so
    // listen_clicked refuses.
    MainWindow& w = window(QStringList{});
    const quint16 port = free_port();
    fill(w, "", port);
    w.start_panel()->listen_clicked();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Could not listen on port " + QString::number(port)));
    EXPECT_EQ(w.server(), nullptr);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The probe finds nothing accepting on the port, which shows the refusal happened before any
    // socket was opened.
    EXPECT_FALSE(probe.waitForConnected(500)) << "nothing listens after the refusal";

    w.start_panel()->address_edit()->setText(" 127.0.0.1 ");
    w.start_panel()->listen_clicked();
    ASSERT_NE(w.server(), nullptr);
    EXPECT_TRUE(w.server()->isListening());
    EXPECT_EQ(w.stack()->currentWidget(), w.main_panel());
    // The code shown on the main panel is proto::make_connection_code of the published host and
    // the port.
    EXPECT_EQ(w.main_panel()->code_edit()->text(), proto::make_connection_code("127.0.0.1", port));
    EXPECT_EQ(w.main_panel()->user_table()->model(), static_cast<QAbstractItemModel*>(w.main_panel()->user_model()));

    // The newest line on top: "Ready", then the client's line above it.
    Client c(port);
    EXPECT_EQ(c.next(), "hello:");
    // The pane shows "Ready" from the start and gains a line when the client connects; wait_until
    // keeps waiting until the second line appears.
    ASSERT_TRUE(wait_until([&] { return pane_lines(w).size() == 2; }));
    EXPECT_TRUE(pane_lines(w)[0].startsWith("New client from:"));
    EXPECT_EQ(pane_lines(w)[1], "Ready");
}

// With the address edit empty, the list's current row is published. Row 0 is current at first;
// moving to row 1 must put that row's host into the connection code.
TEST_F(WindowTest, TheCurrentRowOfTheAddressListIsPublishedWhenTheEditIsEmpty)
{
    MainWindow& w = window(QStringList{"10.1.2.3", "127.0.0.1"});
    const quint16 port = free_port();
    fill(w, "", port);
    StartPanel* p = w.start_panel();
    EXPECT_EQ(p->current_list_address(), "10.1.2.3");
    p->address_view()->setCurrentIndex(p->address_model()->index(1, 0));
    ASSERT_TRUE(w.start_listen());
    EXPECT_EQ(proto::parse_server_input(w.main_panel()->code_edit()->text())->host, "127.0.0.1");
}

// A taken port differs from a bad form: a Server object is made and kept but does not listen, and
// the start panel stays. Once the blocker is gone, a second start_listen reuses that same object.
TEST_F(WindowTest, TakenPortFailsAndTheSameServerStartsLater)
{
    auto blocker = std::make_unique<QTcpServer>();
    // Port 0 lets the OS choose a free port; binding all IPv4 interfaces also takes the port on
    // 127.0.0.1.
    ASSERT_TRUE(blocker->listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = blocker->serverPort();
    MainWindow& w = window();
    fill(w, "127.0.0.1", port);
    EXPECT_FALSE(w.start_listen());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Could not listen on port " + QString::number(port)));
    EXPECT_EQ(w.stack()->currentWidget(), w.start_panel());
    Server* first = w.server();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isListening());

    blocker.reset();
    ASSERT_TRUE(w.start_listen());
    // The unchanged pointer shows that the retry reused the first Server instead of making
    // another.
    EXPECT_EQ(w.server(), first);
    EXPECT_TRUE(first->isListening());
    Client c(port);
    EXPECT_EQ(c.next(), "hello:");
}

// The label shows bytes_sent / 1024, rounded down, kept in 64 bits. 1023 gives 0. (2^31 + 4096) /
// 1024 = 2097152 + 4 = 2097156. 3·2^32 / 1024 = 12582912. The cases past 2^31 check that the count
// is not cut to 32 bits.
TEST_F(WindowTest, SentLabelCountsWholeKilobytesPastTwoGigabytes)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "send:0KB"},
                 {1023, "send:0KB"},
                 {1024, "send:1KB"},
                 {(qint64(1) << 31) + 4096, "send:2097156KB"},
                 {qint64(3) << 32, "send:12582912KB"}};
    MainWindow& w = window();
    EXPECT_EQ(w.main_panel()->sent_label()->text(), "send:0KB");
    fill(w, "127.0.0.1", free_port());
    ASSERT_TRUE(w.start_listen());
    for (const auto& c : cases) {
        w.server()->bytes_sent = c.bytes;
        // Calling timeout() directly is what refreshes the label here, with no wait for a timer.
        w.timeout();
        EXPECT_EQ(w.main_panel()->sent_label()->text(), c.text);
    }
    set_japanese_text(true);
    // sent_text is static, so it picks its language from the flag at call time, not from when the
    // window was built.
    EXPECT_EQ(MainPanel::sent_text(2048), QString::fromUtf8("送信：2KB"));
}

TEST_F(WindowTest, NgQuestionMarksTheUserOfTheCurrentRowOnYesOnly)
{
    MainWindow& w = window();
    fill(w, "127.0.0.1", free_port());
    ASSERT_TRUE(w.start_listen());
    Server& s = *w.server();
    QByteArray sink;
    // Two local connections log in as alice and bob through open_local and feed; their replies go
    // to sink and are not checked.
    for (const char* name : {"alice", "bob"}) {
        Connection* c = s.open_local([&](const QByteArray& b) { sink += b; });
        s.feed(c, QByteArray("login:") + name + ":\n");
    }
    ASSERT_EQ(s.users.size(), 2u);
    MainPanel* m = w.main_panel();
    // No row is current yet, so ng_user returns without asking anything.
    m->ng_user();
    EXPECT_TRUE(questions.empty()) << "no current row, no question";

    // Row 1 is bob, the second login, which matches users[1].
    m->user_table()->setCurrentIndex(m->user_model()->index(1, 0));
    // answer is the fake dialog's yes or no; with no, the question is still asked but the user
    // stays unmarked.
    answer = false;
    m->ng_user();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "NG");
    EXPECT_EQ(questions[0].text, "Is the user made NG?");
    EXPECT_FALSE(s.users[1]->ng);

    answer = true;
    m->ng_user();
    EXPECT_TRUE(s.users[1]->ng);
    EXPECT_FALSE(s.users[0]->ng);
    // Once the user is marked, column 1 of the model shows the name with an "(NG)" suffix.
    EXPECT_TRUE(m->user_model()->index(1, 1).data().toString().endsWith("(NG)"));
}

TEST_F(WindowTest, OutputPaneIsPlainNewestFirstAndBounded)
{
    MainWindow& w = window();
    // With at most three lines kept, five logged lines leave the newest three, newest first. The
    // "<b>three</b>" line keeps its tags, so the pane shows plain text, not markup.
    w.main_panel()->set_max_output_lines(3);
    for (const char* line : {"one", "two", "<b>three</b>", "four", "five"})
        log_line(line);
    // Gathered, then shown together by the pane's timer.
    EXPECT_TRUE(w.main_panel()->output_pane()->toPlainText().isEmpty());
    // Wait up to 2000 ms for the pane's timer to show the gathered lines.
    EXPECT_TRUE(wait_until([&] { return !w.main_panel()->output_pane()->toPlainText().isEmpty(); }, 2000));
    EXPECT_EQ(pane_lines(w), QStringList({"five", "four", "<b>three</b>"}));
    log_line("six");
    log_line("seven");
    // Two more lines push out the two oldest, so there are still three.
    EXPECT_EQ(pane_lines(w), QStringList({"seven", "six", "five"}));
    windows.clear();
    // Logging after every window is gone must simply do nothing.
    log_line("no window: nothing happens");
}

TEST_F(WindowTest, SaveAndLoadThroughTheFileDialogs)
{
    MainWindow& a = window();
    // Before any start there is nothing to save, so a box is shown and no file dialog is opened.
    a.save_log();
    EXPECT_TRUE(dialogs.files.empty()) << "nothing to save before a start";
    ASSERT_EQ(boxes.size(), 1u);

    fill(a, "127.0.0.1", free_port());
    ASSERT_TRUE(a.start_listen());
    Server& s = *a.server();
    QByteArray sink;
    Connection* c = s.open_local([&](const QByteArray& b) { sink += b; });
    // One login, one 320 by 240 image and one command on it: one user and one image with one
    // command to save.
    s.feed(c, "login:alice:\nnew_image:320:240:pic:0\ni:0:m@hello\n");
    ASSERT_EQ(s.images.size(), 1u);

    save_path = dir.path() + "/saved";
    a.save_log();
    EXPECT_EQ(dialogs.file_questions().value(0), "save log|log (*.zclog)");
    // The save answer has no extension, so the window adds ".zclog".
    const QString saved = save_path + ".zclog";
    ASSERT_TRUE(QFile::exists(saved));

    // Cancelling the file dialog starts nothing.
    MainWindow& b = window();
    const quint16 port = free_port();
    fill(b, "127.0.0.1", port);
    // Clearing the record leaves file_questions() holding only the load's question, which is
    // checked below.
    dialogs.files.clear();
    b.load_log_clicked();
    EXPECT_EQ(dialogs.file_questions().value(0), "load log|log (*.zclog)");
    EXPECT_EQ(b.server(), nullptr);

    // A damaged file: a box, nothing listens, the form stays for another try.
    const QString damaged = dir.path() + "/damaged.zclog";
    {
        QFile f(saved), g(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly) && g.open(QIODevice::WriteOnly));
        // The first 30 bytes of the good log make a file cut short.
        g.write(f.readAll().left(30));
    }
    boxes.clear();
    open_path = damaged;
    b.load_log_clicked();
    ASSERT_EQ(boxes.size(), 1u);
    // The failed load still made a Server, but it does not listen and holds no users, and the form
    // stays for another try.
    ASSERT_NE(b.server(), nullptr);
    EXPECT_FALSE(b.server()->isListening());
    EXPECT_TRUE(b.server()->users.empty());
    EXPECT_EQ(b.stack()->currentWidget(), b.start_panel());

    open_path = saved;
    b.load_log_clicked();
    // Loading a whole log also starts listening on the form's port.
    ASSERT_TRUE(b.server()->isListening());
    ASSERT_EQ(b.server()->users.size(), 1u);
    EXPECT_EQ(b.server()->users[0]->name, "alice");
    ASSERT_EQ(b.server()->images.size(), 1u);
    EXPECT_EQ(b.server()->images[0]->cmds.size(), 1u);
    EXPECT_EQ(b.main_panel()->user_table()->model()->rowCount(), 1);

    // The loaded image is there for the first client.
    Client client(port);
    // bob connects after the load and asks for image 0's commands; the answer is the command saved
    // from alice's session, so loaded images are served to clients.
    client.login("bob");
    client.send("get_img_cmd:0:0:1");
    EXPECT_EQ(client.next(), "i:0:0:m@hello");
}

// The file is only a 12-byte header that the loader takes as a newer format. It gets the version
// box, not the box for a damaged file, and nothing listens.
TEST_F(WindowTest, NewerLogVersionIsRefusedWithTheVersionBox)
{
    const QString path = dir.path() + "/new.zclog";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\0\0\0\x15\0\0\0\0\0\0\0\0", 12));
    }
    MainWindow& w = window();
    fill(w, "127.0.0.1", free_port());
    open_path = path;
    w.load_log_clicked();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "version error");
    EXPECT_EQ(boxes[0].text, "please update to new version");
    EXPECT_FALSE(w.server()->isListening());
}

// ---------------------------------------------------------------- IP echo

TEST(StartPanelEcho, UrlsAndReplies)
{
    // ip_echo_url accepts a host, an optional port and an optional http or https scheme with a
    // trailing slash, and appends "/zk/ip.cgi". It refuses blank text, paths, user info, other
    // schemes and queries by returning an invalid URL.
    const struct {
        const char* host;
        const char* url; // empty: refused
    } hosts[] = {
        {"", ""},
        {"  ", ""},
        {"echo.example.org", "http://echo.example.org/zk/ip.cgi"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/zk/ip.cgi"},
        {"https://echo.example.org/", "https://echo.example.org/zk/ip.cgi"},
        {"echo.example.org/other", ""},
        {"user@echo.example.org", ""},
        {"ftp://echo.example.org", ""},
        {"echo.example.org?x=1", ""},
    };
    for (const auto& h : hosts) {
        const QUrl url = StartPanel::ip_echo_url(h.host);
        // An invalid QUrl is compared as an empty string, to match the table's empty entries.
        EXPECT_EQ(url.isValid() ? url.toString() : QString(), h.url) << h.host;
    }
    // address_from_echo reads only the first line, trimmed, and keeps it only if it is a dotted
    // IPv4 address. A leading newline makes that first line empty; IPv6, tags, a lone number and
    // an octet above 255 are all refused.
    const struct {
        QByteArray reply;
        const char* address;
    } replies[] = {
        {"203.0.113.7", "203.0.113.7"},
        {" 203.0.113.7 \r\nsecond line", "203.0.113.7"},
        {"", ""},
        {"\n203.0.113.7", ""},
        {"not an address", ""},
        {"1", ""},
        {"::1", ""},
        {"<b>1.2.3.4</b>", ""},
        {"999.1.1.1", ""},
    };
    for (const auto& r : replies)
        EXPECT_EQ(StartPanel::address_from_echo(r.reply), r.address) << r.reply.constData();
}

namespace {

// A one-shot HTTP responder on 127.0.0.1 that answers every request with a body.
class EchoServer {
public:
    // Listens on a localhost port the OS picks; each connection gets a 200 reply with the body
    // once the request's blank line arrives, and is then closed.
    explicit EchoServer(QByteArray body) : m_body(std::move(body))
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool())
                    return;
                // The property makes each socket answer at most once, even if more data arrives
                // afterwards.
                s->setProperty("answered", true);
                // Counts answered requests, so the test can check that the panel made exactly one.
                ++requests;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                         QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                s->disconnectFromHost();
            });
        });
    }
    // A host:port text of the form ip_echo_url accepts.
    QString host() const { return QStringLiteral("127.0.0.1:") + QString::number(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_body;
};

} // namespace

// For each reply body, the request must end with echo_done. Then either the address is in the edit
// and there is no box, or the edit is unchanged and the error box appears; the 64 KiB body is
// refused.
TEST_F(WindowTest, GetIpAddressFillsTheEditOnlyWithAnAddress)
{
    const struct {
        QByteArray body;
        const char* address; // empty: the error box, the edit unchanged
    } cases[] = {
        {"198.51.100.23\n", "198.51.100.23"},
        {"192.0.2.44", "192.0.2.44"},
        {"hello world\n", ""},
        {QByteArray(64 * 1024, 'x'), ""},
    };
    MainWindow& w = window();
    StartPanel* p = w.start_panel();
    for (const auto& c : cases) {
        // A new EchoServer for each case, so requests counts only that case.
        EchoServer echo(c.body);
        boxes.clear();
        p->address_edit()->setText("kept");
        p->set_web_host(echo.host());
        bool done = false;
        const auto link = QObject::connect(p, &StartPanel::echo_done, [&] { done = true; });
        p->get_server_ip();
        ASSERT_TRUE(wait_until([&] { return done; }, 15000));
        // The lambda holds a reference to this iteration's done, so it is disconnected before that
        // variable goes away.
        QObject::disconnect(link);
        EXPECT_EQ(echo.requests, 1);
        if (*c.address) {
            EXPECT_EQ(p->address_edit()->text(), c.address);
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(p->address_edit()->text(), "kept");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "get IP address error");
        }
    }
    // Nothing answers on the host: the box.
    boxes.clear();
    bool done = false;
    const auto link = QObject::connect(p, &StartPanel::echo_done, [&] { done = true; });
    // free_port gives a port with nothing listening, so the connection fails, and the panel must
    // still emit echo_done.
    p->set_web_host("127.0.0.1:" + QString::number(free_port()));
    p->get_server_ip();
    ASSERT_TRUE(wait_until([&] { return done; }, 15000));
    QObject::disconnect(link);
    EXPECT_EQ(p->address_edit()->text(), "kept");
    EXPECT_EQ(boxes.size(), 1u);

    // No web host: the box at once, no request made.
    boxes.clear();
    p->set_web_host(QString());
    // With no web host, the box appears at once and no request starts, so echo_running is false
    // and there is nothing to wait for.
    p->get_server_ip();
    EXPECT_FALSE(p->echo_running());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "error");
    EXPECT_TRUE(boxes[0].text.startsWith("get IP address error: no web host is set")) << boxes[0].text.toStdString();
    // The box names the settings key to fill in.
    EXPECT_TRUE(boxes[0].text.contains("ZelkChatServer/web_host"));
}
