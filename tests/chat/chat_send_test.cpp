// Sending the own picture's paint log lines (runs of five pen moves merged into
// one code-8 line), chat lines and new-image requests.
#include "chat_fixture.h"

#include "chat/chat_tab.h"

using namespace chat_test;

namespace {

class ChatSend : public chat_fixture {
protected:
    ChatSend()
    {
        client.open_image(image);
        client.take();
        client.set_title = [this](const QString& t) { title = t; };
    }

    // Puts lines into the own picture's logger as if painted.
    void log(const QStringList& lines)
    {
        c_chat_logger* l = image->own_logger();
        for (const QString& line : lines) {
            const QStringList f = line.split(',');
            l->begin_event(f[0].toInt());
            for (int i = 1; i < f.size(); ++i)
                l->add_int(f[i].toInt());
            l->end_event();
        }
    }

    QString title;
};

} // namespace

TEST_F(ChatSend, MergeTable)
{
    const QString m = "9,1,2,3";
    const struct {
        QStringList lines;
        QStringList sent;
    } rows[] = {
        // Seven moves: five merged (a line follows them), then two alone.
        {{"9,1,2,3", "9,4,5,6", "9,7,8,9", "9,10,11,12", "9,13,14,15", "9,16,17,18", "9,19,20,21"},
         {"8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "9,16,17,18", "9,19,20,21"}},
        // Exactly five: no line follows, so each goes alone.
        {{m, m, m, m, m}, {m, m, m, m, m}},
        // Fewer than five moves in a row.
        {{m, m, "6", m}, {m, m, "6", m}},
        // A run after another line, and a second run.
        {{"2", m, m, m, m, m, m, m, m, m, m, "5,1,1,0,9"},
         {"2", "8,1,2,3,1,2,3,1,2,3,1,2,3,1,2,3", "8,1,2,3,1,2,3,1,2,3,1,2,3,1,2,3", "5,1,1,0,9"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines.join(" ").toStdString());
        const int before = image->own_logger()->line_count();
        log(r.lines);
        client.send_paint_cmds(image);
        QStringList expected;
        for (const QString& s : r.sent)
            expected << "i:7:p@" + s;
        EXPECT_EQ(client.take(), expected);
        EXPECT_EQ(image->own_logger()->sent_count(), before + r.lines.size());
        EXPECT_EQ(title, "send:" + QString::number(before + r.lines.size()));
    }
    client.send_paint_cmds(image); // nothing new: nothing sent, title kept
    EXPECT_TRUE(client.take().isEmpty());
}

TEST_F(ChatSend, NothingCountsAsSentWhileDisconnected)
{
    client.up = false;
    log({"9,1,2,3", "2"});
    client.send_paint_cmds(image);
    EXPECT_EQ(image->own_logger()->sent_count(), 0);
    client.up = true;
    client.send_paint_cmds(image);
    EXPECT_EQ(client.take(), QStringList({"i:7:p@9,1,2,3", "i:7:p@2"}));
}

TEST_F(ChatSend, UnsentLinesGoOutWhenTheTabStopsBeingCurrentOrCloses)
{
    c_chat_image* other = model.update_image(0, 8, 50, 50, "other", 0);
    client.open_image(other);
    client.take();
    ASSERT_EQ(client.current_image(), image);
    log({"30,2"});
    client.set_current_tab(client.find_tab(other));
    EXPECT_EQ(client.take(), QStringList({"i:7:p@30,2"}));
    client.set_current_tab(client.find_tab(image));
    log({"21"});
    client.close_tab(client.find_tab(image));
    EXPECT_EQ(client.take(), QStringList({"i:7:p@21"}));
    EXPECT_EQ(client.current_tab(), nullptr);
    EXPECT_TRUE(image->tab_open); // released at the next tick
    client.tick();
    EXPECT_FALSE(image->tab_open);
    EXPECT_EQ(image->own_pic(), nullptr);
}

TEST_F(ChatSend, ChatTextsAreEscapedAndKeptOnOneLine)
{
    using sent = c_chat_client::chat_sent;
    EXPECT_EQ(client.send_chat(image, "a:b,c@d"), sent::sent);
    EXPECT_EQ(client.send_chat(image, ""), sent::sent);
    EXPECT_EQ(client.send_chat(image, "two\r\nlines"), sent::sent);
    EXPECT_EQ(client.send_chat(image, QString(70000, 'x')), sent::too_long); // would not fit one line
    client.up = false;
    EXPECT_EQ(client.send_chat(image, "later"), sent::offline);
    EXPECT_EQ(client.take(), QStringList({"i:7:m@a&+b&-c&*d", "i:7:m@", "i:7:m@twolines"}));
}

TEST_F(ChatSend, NewImageRequests)
{
    client.max_image_width = 800;
    client.max_image_height = 600;
    QString why;
    EXPECT_TRUE(client.request_new_image(800, 600, "sky\nline", 3, &why));
    EXPECT_EQ(client.take(), QStringList({"new_image:800:600:sky line:3"}));
    const struct {
        int w, h;
        const char* name;
        int type;
    } refused[] = {{0, 10, "a", 0}, {801, 10, "a", 0}, {10, 601, "a", 0}, {10, 10, "a:b", 0}, {10, 10, "a", 1}};
    for (auto r : refused)
        EXPECT_FALSE(client.request_new_image(r.w, r.h, r.name, r.type, &why)) << r.name << r.w << r.h;
    EXPECT_FALSE(client.request_new_image(10, 10, QString(300, 'n'), 0, &why));
    EXPECT_TRUE(client.take().isEmpty());
}
