// The protocol reader: greeting, users and images, count replies and the fetch
// windows, the history boundary, hostile lines, the line cap, the stroke guard
// and the server's refusals.
#include "chat_fixture.h"

#include "chat/chat_tab.h"
#include "protocol/messages.h"

#include <QTcpSocket>

using namespace chat_test;

namespace {

class ChatReader : public chat_fixture {};

} // namespace

TEST_F(ChatReader, FetchWindowSequence)
{
    client.open_image(image);
    EXPECT_EQ(client.take(), QStringList({"img_cmd_count:7"}));
    receive({"img_cmd_count:7:1000"});
    EXPECT_EQ(client.take(), QStringList({"get_img_cmd:7:0:200"}));
    receive({"img_cmd_count:7:1000", "img_cmd_count:7:1000", "img_cmd_count:7:1000"});
    // 600 asked for, none arrived: no more until lines come.
    EXPECT_EQ(client.take(), QStringList({"get_img_cmd:7:200:400", "get_img_cmd:7:400:600"}));
    for (int i = 0; i < 150; ++i)
        receive({"i:7:2:m@x"});
    receive({"img_cmd_count:7:1000"});
    EXPECT_EQ(client.take(), QStringList({"get_img_cmd:7:600:800"}));
    EXPECT_EQ(image->cmds.boundary, 1000);

    // The same for s-commands; a reply that asks nothing new.
    receive({"img_scmd_count:7:150", "img_scmd_count:7:150"});
    EXPECT_EQ(client.take(), QStringList({"get_img_scmd:7:0:150"}));
}

TEST_F(ChatReader, TheNextWindowGoesOutWhileTheAskedForArrive)
{
    // A long history comes whole on the opening's one count reply: every
    // window is asked for while those before it still arrive, in order, at
    // most 200 at a time and fewer than 500 missing when asked, none waiting
    // for a count poll.
    constexpr int n = 20000;
    client.open_image(image);
    receive({QStringLiteral("img_cmd_count:7:%1").arg(n)});
    int windows = 0, served = 0, most_missing = 0;
    QStringList other;
    for (QStringList asked = client.take(); !asked.isEmpty(); asked = client.take()) {
        for (const QString& line : asked) {
            const QStringList f = line.split(QLatin1Char(':'));
            if (f.size() != 4 || f[0] != "get_img_cmd") {
                other << line;
                continue;
            }
            ++windows;
            ASSERT_EQ(f[2].toInt(), served) << line.toStdString();
            ASSERT_LE(f[3].toInt() - served, proto::fetch_window);
            for (; served < f[3].toInt(); ++served) {
                receive({QStringLiteral("i:7:2:m@%1").arg(served)});
                most_missing = std::max(most_missing, image->cmds.requested - int(image->cmds.size()));
            }
        }
    }
    ASSERT_EQ(image->cmds.size(), size_t(n));
    EXPECT_EQ(image->cmds.back()->to_string(), QStringLiteral("m@%1").arg(n - 1));
    EXPECT_EQ(windows, n / proto::fetch_window);
    EXPECT_GT(most_missing, proto::fetch_window); // asked ahead, not one window at a time
    EXPECT_LT(most_missing, proto::fetch_missing_limit + proto::fetch_window);
    EXPECT_EQ(other, QStringList({"img_cmd_count:7"})); // the opening's, before the loop
}

TEST_F(ChatReader, BoundaryComesFromTheFirstCountAskedSinceTheOpening)
{
    // No tab: the count and, the first time, the boundary are recorded; nothing is asked.
    receive({"img_cmd_count:7:40", "img_cmd_count:7:44"});
    EXPECT_EQ(image->cmds.count, 44);
    EXPECT_EQ(image->cmds.boundary, 40);
    EXPECT_TRUE(client.take().isEmpty());

    // An opening starts afresh: the reply to its own request sets the boundary.
    client.open_image(image);
    EXPECT_EQ(image->cmds.boundary, -1);
    receive({"img_cmd_count:7:45", "img_cmd_count:7:50"});
    EXPECT_EQ(image->cmds.boundary, 45);

    // Closed after a poll whose reply is still on its way, and opened again at
    // once: that late reply counts lines from before the closing and sets nothing.
    client.poll();
    client.close_tab(client.find_tab(image));
    client.tick();
    EXPECT_EQ(image->cmds.boundary, -1);
    client.open_image(image);
    client.take();
    receive({"img_cmd_count:7:50"});
    EXPECT_EQ(image->cmds.boundary, -1);
    receive({"img_cmd_count:7:53"});
    EXPECT_EQ(image->cmds.boundary, 53);

    // Opened without a link no count can come: what is held is the history.
    client.close_tab(client.find_tab(image));
    client.tick();
    client.take();
    client.up = false;
    client.open_image(image);
    EXPECT_TRUE(client.take().isEmpty());
    EXPECT_EQ(image->cmds.boundary, int(image->cmds.size()));
    client.up = true;
    receive({"img_cmd_count:7:60"});
    EXPECT_EQ(image->cmds.boundary, int(image->cmds.size()));

    // The link lost before the opening's count came: that count never comes.
    client.close_tab(client.find_tab(image));
    client.tick();
    client.open_image(image);
    EXPECT_EQ(image->cmds.boundary, -1);
    client.up = false;
    client.tick();
    EXPECT_EQ(image->cmds.boundary, int(image->cmds.size()));
}

TEST_F(ChatReader, GreetingUsersAndImages)
{
    QString stored_server, stored_pass;
    client.login_name = [] { return QStringLiteral("an:na\n"); };
    client.load_pass = [](const QString& server) { return server == "srv" ? QStringLiteral("p1") : QString(); };
    client.store_pass = [&](const QString& s, const QString& p) { stored_server = s, stored_pass = p; };
    std::vector<c_chat_tab*> opened;
    client.tab_opened = [&](c_chat_tab* t) { opened.push_back(t); };

    receive({"hello:srv", "user_id:4", "pass:secret", "max_image_size:800:90000"});
    EXPECT_EQ(client.take(), QStringList({"login:an&+na :p1"}));
    EXPECT_TRUE(client.logged_in);
    EXPECT_EQ(client.user_name, "an&+na ");
    EXPECT_EQ(model.local_user_id, 4);
    EXPECT_EQ(stored_server, "srv");
    EXPECT_EQ(stored_pass, "secret");
    EXPECT_EQ(client.max_image_width, 800);
    EXPECT_EQ(client.max_image_height, pic_max_side);

    receive({"user_info:4:an&+na:1:-1:0", "new_image:2:11:64:64:theirs:0"});
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(client.request_new_image(64, 64, "mine", 3));
    EXPECT_EQ(client.take(), QStringList({"new_image:64:64:mine:3"}));
    receive({"new_image:4:12:64:64:mine:3"});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->image()->image_id, 12);
    EXPECT_NE(opened[0]->own_pic(), nullptr);
    receive({"new_image:4:12:64:64:mine:3", "image_info:4:12:64:64:renamed:3"});
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(model.find_image(12)->name, "renamed");
    EXPECT_EQ(client.take(), QStringList({"img_cmd_count:12"}));
}

TEST_F(ChatReader, HostileLinesChangeNothing)
{
    debug_capture debug;
    open_and_ask(6);
    receive({"i:7:2:m@first"});
    const QStringList lines = {
        "i:7:2",         // too few fields
        "i:7:2:p@9,1:2", // too many
        "i:99:2:p@1",    // unknown image
        "si:99:2:p@80,1",
        "img_cmd_count:99:5",
        "img_cmd_count:7",
        "user_info:1:x:1:0",
        "new_image:1:2:3",
        "image_info:0:7:10:10:x:0:extra",
        "frobnicate:1:2",
        "",
        "\xff\xfe:7",
        "max_image_size:1",
        "\x1b]0;owned\x07\x1b[2J" + QString(70000, 'x'),
    };
    const size_t users = model.users.size(), images = model.images.size();
    for (const QString& l : lines)
        receive({l});
    EXPECT_EQ(image->cmds.size(), 1u);
    EXPECT_EQ(image->scmds.size(), 0u);
    EXPECT_EQ(model.users.size(), users);
    EXPECT_EQ(model.images.size(), images);
    EXPECT_EQ(image->width, 200);
    EXPECT_EQ(image->cmds.count, 6);
    EXPECT_TRUE(client.take().isEmpty());
    EXPECT_TRUE(debug.has("img_cmd_error"));
    EXPECT_TRUE(debug.has("unknown command:"));
    for (const QString& l : debug.captured) { // received text reaches traces escaped and cut
        EXPECT_LT(l.size(), 250);
        EXPECT_FALSE(l.contains(QChar(0x1b)) || l.contains(QChar(0x07)));
    }

    // Texts that are no valid command and unknown senders still take their
    // position, so what follows keeps the server's numbering.
    receive({"i:7:2:p@9,99999999999,1,1", "i:7:77:p@1", "i:7:2:p@8,1,2", "i:7:2:m@last"});
    ASSERT_EQ(image->cmds.size(), 5u);
    EXPECT_EQ(image->cmds[4]->to_string(), "m@last");
    c_chat_tab* tab = client.find_tab(image);
    while (tab->exec_cmds(false)) {
    }
    EXPECT_EQ(image->cmds.executed, 5);
    EXPECT_EQ(tab->chat_log, "user2: last\nuser2: first\n");
    EXPECT_EQ(image->get_user_pic(77, false), nullptr);
}

TEST_F(ChatReader, OverlongLinesAreDroppedAndReadingGoesOn)
{
    debug_capture debug;
    open_and_ask(5);
    const QByteArray chunk(256 * 1024, 'x');
    client.feed("i:7:2:m@");
    for (int i = 0; i < 5; ++i) { // 1.25 MiB without a line end
        client.feed(chunk);
        client.ready_read();
    }
    client.feed(chunk + "\ni:7:2:m@ok\n");
    client.ready_read();
    ASSERT_EQ(image->cmds.size(), 1u);
    EXPECT_EQ(image->cmds[0]->to_string(), "m@ok");
    EXPECT_TRUE(debug.has("line too long"));

    // Over the cap with its end in the same read: dropped as well.
    client.feed("i:7:2:m@" + QByteArray(c_chat_client::max_received_line, 'z') + "\ni:7:2:m@ok2\n");
    client.ready_read();
    ASSERT_EQ(image->cmds.size(), 2u);
    EXPECT_EQ(image->cmds[1]->to_string(), "m@ok2");

    // A line just under the cap is read.
    client.feed("i:7:2:m@" + QByteArray(c_chat_client::max_received_line - 16, 'y') + "\n");
    client.ready_read();
    EXPECT_EQ(image->cmds.size(), 3u);
}

TEST_F(ChatReader, OnlyImagesTheUserAskedForOpenTabs)
{
    debug_capture debug;
    std::vector<c_chat_tab*> opened;
    client.tab_opened = [&](c_chat_tab* t) { opened.push_back(t); };
    // The local user (1) as owner, but nobody asked: listed, no tab, no picture.
    receive({"new_image:1:20:16384:16384:bomb:0", "new_image:1:21:64:64:x:0"});
    EXPECT_TRUE(opened.empty());
    ASSERT_NE(model.find_image(20), nullptr);
    EXPECT_FALSE(model.find_image(20)->tab_open);
    EXPECT_EQ(model.find_image(20)->own_pic(), nullptr);
    EXPECT_TRUE(debug.has("new_image not requested:"));

    // One request opens one tab: the image of its size and type, once (the
    // server names an unnamed image).
    ASSERT_TRUE(client.request_new_image(64, 48, "", 3));
    receive({"new_image:1:22:64:48:image22:0", "new_image:1:23:48:64:image23:3", "new_image:1:24:64:48:image24:3",
             "new_image:1:25:64:48:image25:3"});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->image()->image_id, 24);
    EXPECT_FALSE(model.find_image(25)->tab_open);
}

TEST_F(ChatReader, StrokeGuardHoldsTimersButNotReading)
{
    static char view_token;
    // An empty history frees the own picture; two commands come after.
    open_and_ask(0);
    receive({"img_cmd_count:7:2"});
    client.take();
    image->add_cmd(2, "m@queued");
    c_paint_mgr* mgr = image->own_pic()->paint_mgr();
    mgr->begin_paint(reinterpret_cast<c_pic_view*>(&view_token));
    ASSERT_TRUE(client.stroke_open());
    client.poll();
    client.slow_tick();
    client.tick();
    EXPECT_TRUE(client.take().isEmpty()); // no ic, ec, sic, user_list
    EXPECT_EQ(image->cmds.executed, 0);
    client.feed("i:7:2:m@during\n");
    client.ready_read(); // the socket's own signal still reads
    EXPECT_EQ(image->cmds.size(), 2u);
    mgr->end_paint();
    client.poll();
    client.slow_tick();
    client.tick();
    const QStringList sent = client.take();
    EXPECT_TRUE(sent.contains("ic:7"));
    EXPECT_TRUE(sent.contains("ec:7:2:0"));
    EXPECT_TRUE(sent.contains("sic:7"));
    EXPECT_TRUE(sent.contains("user_list"));
    EXPECT_TRUE(sent.contains("i:7:p@1"));
    EXPECT_TRUE(sent.contains("i:7:p@2"));
    EXPECT_EQ(image->cmds.executed, 2);
}

TEST_F(ChatReader, ARefusalIsShownOncePerConnectionInPlaceOfTheClosedLinkBox)
{
    QStringList boxes;
    client.message_box = [&](const QString& title, const QString& text) { boxes << title + "|" + text; };
    auto remote_closed = [&] { emit client.socket()->errorOccurred(QAbstractSocket::RemoteHostClosedError); };
    const struct {
        const char* line;
        const char* box;
    } rows[] = {
        {"refused:login_rate", "error|too many logins from this address: please try again later"},
        {"refused:server_full", "error|the server is full and takes no more users"},
        {"refused:user_quota",
         "error|you (or your address) sent more drawing or chat than the server stores for now, so the connection was "
         "closed and your last drawing or chat was not kept: your picture still shows it until you log in again, "
         "then it shows what the others see; please try again later"},
        {"refused:too_many_connections", "error|too many connections from this address: please try again later"},
        {"refused:tomorrow", "error|the server refused the connection"},
    };
    for (const auto& r : rows) {
        boxes.clear();
        receive({"hello:srv", "user_id:5", r.line, r.line, "refused:server_full"});
        remote_closed();
        EXPECT_EQ(boxes, QStringList{QString::fromUtf8(r.box)}) << r.line;
    }
    // Before the login was taken the allowance refused the login itself: nothing
    // drawn was lost, and the box says so.
    boxes.clear();
    receive({"hello:srv", "refused:user_quota"});
    remote_closed();
    EXPECT_EQ(boxes, QStringList{"error|the server takes no login from your address for now: the users of this "
                                 "address have sent more drawing or chat than the server stores for it; please try "
                                 "again later"});

    // Malformed refusals show nothing, and a link closed without one is told.
    debug_capture debug;
    boxes.clear();
    receive({"hello:srv", "refused", "refused:login_rate:x"});
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(debug.has("refused error"));
    remote_closed();
    EXPECT_EQ(boxes.size(), 1);
}
