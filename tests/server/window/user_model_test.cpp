// The window side of the server's state: the user table follows the server
// through its signals, and the box texts of a failed load.
#include "server/window/server_ui.h"
#include "server/window/user_model.h"
#include "server/server_fixture.h"

using namespace test;

TEST_F(ServerTest, UserModelShowsTheUsers)
{
    auto alice = logged_in("alice");
    alice->send("new_image:10:10:pic:0");
    alice->send("i:0:p@1");
    alice->send("get_img_cmd:0:0:1");
    alice->sync();
    // Built after the sync, so the model's single row already shows alice's image, her one stroke
    // and her request; cell() reads row 0 of a column as text.
    UserModel m(server.get());
    ASSERT_EQ(m.rowCount(), 1);
    ASSERT_EQ(m.columnCount(), 7);
    auto cell = [&](int col) { return m.data(m.index(0, col)).toString(); };
    EXPECT_EQ(cell(0), "alice (0)");
    EXPECT_EQ(cell(1), "connect");
    EXPECT_EQ(cell(2), "pic(1)");
    EXPECT_EQ(cell(3), "1");
    EXPECT_EQ(cell(6), "1");
    // No signal is sent here, yet the very next read shows the mark, so the cell text is taken
    // from the server's user when asked.
    server->users[0]->ng = true;
    EXPECT_EQ(cell(1), "connect(NG)");
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "user name");
    EXPECT_FALSE(m.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);
    // The language switch changes headers and cells alike; it is turned back off so later tests
    // see English texts.
    set_japanese_text(true);
    EXPECT_EQ(m.headerData(6, Qt::Horizontal).toString(), QString::fromUtf8("描画"));
    EXPECT_EQ(cell(1), QString::fromUtf8("接続中(NG)"));
    set_japanese_text(false);
    // Only row 0 exists, so row 1 yields no user rather than a stale one.
    EXPECT_EQ(m.user_at(1), nullptr);
    QModelIndex last;
    // One connection keeps the bottom-right index of the latest change, the other counts the
    // changes.
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&](const QModelIndex&, const QModelIndex& b) { last = b; });
    int changes = 0;
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    for (int i = 0; i < 20; ++i)
        alice->send("ec:0:1:" + QByteArray::number(i));
    alice->sync();
    EXPECT_TRUE(wait_until([&] { return changes > 0; }, 2000));
    EXPECT_EQ(last.column(), 6); // the counters are repainted too
    // Waiting two refresh intervals lets any pending refresh fire, so the count covers all twenty
    // lines.
    test::spin(2 * UserModel::refresh_interval_ms);
    EXPECT_LE(changes, 2); // twenty changes, passed on at most twice
    // No image 7 exists, so the image cell falls back to empty.
    server->users[0]->image_id = 7;
    EXPECT_EQ(cell(2), "");
}

TEST_F(ServerTest, UserModelShowsPeerNamesWithoutTheirControls)
{
    // A name that turns the text around must not pass for another name.
    auto peer = logged_in(QString::fromUtf8("peer\u202egnp.exe"));
    peer->send(QString::fromUtf8("new_image:10:10:a\u2029b:0").toUtf8());
    peer->send("get_img_cmd:0:0:1");
    peer->sync();
    UserModel m(server.get());
    ASSERT_EQ(m.rowCount(), 1);
    const QString name = m.data(m.index(0, 0)).toString();
    EXPECT_FALSE(name.contains(QChar(0x202E)));
    // Only the control is dropped; the remaining characters keep their stored order.
    EXPECT_TRUE(name.startsWith("peergnp.exe")) << name.toStdString();
    EXPECT_FALSE(m.data(m.index(0, 2)).toString().contains(QChar(0x2029)));
}

TEST(LoadErrorBox, TextsInBothLanguages)
{
    EXPECT_EQ(load_error_box(LoadStatus::VersionTooNew)->title, "version error");
    EXPECT_EQ(load_error_box(LoadStatus::VersionTooNew)->text, "please update to new version");
    // A successful load has no box at all.
    EXPECT_FALSE(load_error_box(LoadStatus::Ok));
    EXPECT_EQ(load_error_box(LoadStatus::NoIdsLeft)->text,
              "The file's user ids leave no id for new users; nothing was loaded.");
    set_japanese_text(true);
    EXPECT_EQ(load_error_box(LoadStatus::VersionTooNew)->title, QString::fromUtf8("エラー"));
    set_japanese_text(false);
}
