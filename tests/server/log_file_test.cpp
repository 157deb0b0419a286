#include "server_fixture.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <limits>
#include <sys/stat.h>

using test::ServerTest;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds log bytes field by field.
struct LogBytes {
    QByteArray bytes;
    QDataStream out{&bytes, QIODevice::WriteOnly};
    LogBytes& i(qint32 v) { out << v; return *this; }
    LogBytes& s(const QString& v) { out << v; return *this; }
};

class LogFileTest : public ServerTest {
protected:
    QString path(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(LogFileTest, EmptyServerSavesTwelveBytesPrivately)
{
    ASSERT_TRUE(server->save_log(path("empty.zclog")));
    EXPECT_EQ(read_all(path("empty.zclog")), hex("00000014" "00000000" "00000000"));
    struct stat st{};
    ASSERT_EQ(::stat(path("empty.zclog").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Also over an existing file that others could read.
    write_file(path("open.zclog"), "old");
    ASSERT_EQ(::chmod(path("open.zclog").toLocal8Bit().constData(), 0644), 0);
    ASSERT_TRUE(server->save_log(path("open.zclog")));
    ASSERT_EQ(::stat(path("open.zclog").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, SavedBytesAreExact)
{
    // One loaded user without a pass, one image with one command.
    const QByteArray file = hex("00000014" "00000001"
                                "00000004" "00610062" "FFFFFFFF" "00000007"
                                "00000001"
                                "00000003" "00000020" "00000010" "00000007" "00000000" "00000002" "0078"
                                "00000001" "00000007" "00000006" "0070" "0040" "0031");
    write_file(path("in.zclog"), file);
    ASSERT_EQ(server->load_log(path("in.zclog")), LoadStatus::Ok);
    ASSERT_TRUE(server->save_log(path("out.zclog")));
    EXPECT_EQ(read_all(path("out.zclog")).toHex(), file.toHex());
    EXPECT_TRUE(server->users[0]->pass.isNull());
    EXPECT_EQ(server->images[0]->owner, server->users[0].get());
    EXPECT_EQ(server->next_user_id, 8);
}

TEST_F(LogFileTest, SaveThenLoadIntoAFreshServerRestoresEverything)
{
    auto alice = logged_in("alice");
    auto bob = logged_in("bob");
    alice->send("new_image:10:20:pic:3");
    alice->send("i:0:p@1");
    bob->send("i:0:m@hi &+ there");
    alice->send("new_image:5:5::0");
    alice->sync();
    bob->sync();
    ASSERT_TRUE(server->save_log(path("s.zclog")));

    Server fresh;
    ASSERT_EQ(fresh.load_log(path("s.zclog")), LoadStatus::Ok);
    ASSERT_EQ(fresh.users.size(), 2u);
    EXPECT_EQ(fresh.users[1]->name, "bob");
    EXPECT_EQ(fresh.users[1]->id, 1);
    EXPECT_EQ(fresh.users[1]->pass, server->users[1]->pass);
    EXPECT_FALSE(fresh.users[1]->logged_in);
    ASSERT_EQ(fresh.images.size(), 2u);
    const ImageInfo& a = *fresh.images[0];
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.width, 10);
    EXPECT_EQ(a.height, 20);
    EXPECT_EQ(a.name, "pic");
    EXPECT_EQ(a.owner, fresh.users[0].get());
    ASSERT_EQ(a.cmds.size(), 2u);
    EXPECT_EQ(a.cmds[1].user_id, 1);
    EXPECT_EQ(a.cmds[1].text, "m@hi &+ there");
    EXPECT_EQ(fresh.images[1]->name, "image1");
    EXPECT_EQ(fresh.next_user_id, 2);
}

TEST_F(LogFileTest, LoadedUsersAreTakenOverByLoginAndNewIdsNeverCollide)
{
    // A client-written file: users without passes, ids 3 and 9.
    LogBytes f;
    f.i(20).i(2).s("ann").s(QString()).i(3).s("cy").s(QString()).i(9).i(1);
    f.i(0).i(64).i(64).i(9).i(4).s("shared").i(1).i(9).s("p@1");
    write_file(path("c.zclog"), f.bytes);

    auto first = logged_in("zed");  // id 0 before the load
    ASSERT_EQ(server->load_log(path("c.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->next_user_id, 10);
    EXPECT_EQ(server->images[0]->owner, server->users[2].get());

    auto ann = logged_in("ann");  // empty pass matches the loaded user
    EXPECT_EQ(ann->id, 3);
    auto other = logged_in("newcomer");
    EXPECT_EQ(other->id, 10);
    other->send("ic:4");
    EXPECT_EQ(other->sync(), QStringList{"img_cmd_count:4:1"});

    // New images never take the id of the loaded image 4.
    for (int i = 0; i < 4; ++i)
        other->send("new_image:8:8::0");
    const QStringList made = other->sync();
    EXPECT_EQ(made.value(0), "new_image:10:5:8:8:image5:0");
    EXPECT_EQ(made.value(6), "new_image:10:8:8:8:image8:0");
    other->send("i:8:p@1");
    other->send("ic:4");
    EXPECT_EQ(other->sync(), QStringList{"img_cmd_count:4:1"});

    // Loading adds: a second image 4 now exists, and requests reach the first.
    ASSERT_EQ(server->load_log(path("c.zclog")), LoadStatus::Ok);
    ASSERT_EQ(server->images.back()->id, 4);
    other->send("i:4:p@2");
    other->send("ic:4");
    EXPECT_EQ(other->sync(), QStringList{"img_cmd_count:4:2"});
    EXPECT_EQ(server->images.back()->cmds.size(), 1u);
}

TEST_F(LogFileTest, UserIdsNeverRunPastTheLargestInt)
{
    LogBytes f;
    f.i(20).i(1).s("max").s(QString()).i(std::numeric_limits<qint32>::max()).i(0);
    write_file(path("max.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("max.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->next_user_id, std::numeric_limits<int>::max());

    // No id is left for a new user; the loaded one can still log in.
    test::DebugCapture debug;
    auto c = client();
    c->next();
    c->send("login:newcomer:");
    c->send("user_list");
    EXPECT_TRUE(test::wait_until([&] { return debug.has("login error: no user id left"); }));
    EXPECT_EQ(server->users.size(), 1u);
    EXPECT_FALSE(c->socket.canReadLine());
    auto loaded = logged_in("max");
    EXPECT_EQ(loaded->id, std::numeric_limits<int>::max());
}

TEST_F(LogFileTest, OldVersionHasNoTypeField)
{
    LogBytes f;
    f.i(11).i(1).s("u").s("pw").i(0).i(2);
    f.i(8).i(9).i(0).i(0).s("a").i(1).i(0).s("p@1");
    f.i(3).i(4).i(-1).i(1).s("b").i(0);
    write_file(path("v11.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("v11.zclog")), LoadStatus::Ok);
    ASSERT_EQ(server->images.size(), 2u);
    EXPECT_EQ(server->images[0]->type, 0);
    EXPECT_EQ(server->images[0]->width, 8);
    EXPECT_EQ(server->images[0]->cmds[0].text, "p@1");
    EXPECT_EQ(server->images[1]->width, 3);
    EXPECT_EQ(server->images[1]->name, "b");
    EXPECT_EQ(server->images[1]->owner, nullptr);
}

TEST_F(LogFileTest, BadFilesAddNothing)
{
    LogBytes good;
    good.i(20).i(1).s("u").s("pw").i(0).i(1).i(0).i(8).i(9).i(0).i(0).s("a").i(2).i(0).s("p@1").i(0).s("p@2");
    const QByteArray whole = good.bytes;

    struct Case {
        const char* name;
        QByteArray bytes;
        LoadStatus status;
    } cases[] = {
        {"newer version", LogBytes().i(21).i(0).i(0).bytes, LoadStatus::VersionTooNew},
        {"huge user count", LogBytes().i(20).i(0x7FFFFFFF).bytes, LoadStatus::Corrupt},
        {"huge command count", whole.left(whole.size() - 32) + hex("7FFFFFFF"), LoadStatus::Corrupt},
        {"negative image count", LogBytes().i(20).i(0).i(-1).bytes, LoadStatus::Corrupt},
        {"cut in the last command", whole.left(whole.size() - 2), LoadStatus::Corrupt},
        {"cut after the users", whole.left(30), LoadStatus::Corrupt},
        {"empty file", QByteArray(), LoadStatus::Corrupt},
        {"odd string length", LogBytes().i(20).i(1).bytes + hex("00000003616263"), LoadStatus::Corrupt},
        {"user name over the cap", LogBytes().i(20).i(1).s(QString(proto::max_name_length + 1, 'n')).s("").i(0).i(0).bytes,
         LoadStatus::Corrupt},
        {"image name over the cap",
         LogBytes().i(20).i(0).i(1).i(0).i(8).i(8).i(-1).i(0).s(QString(proto::max_name_length + 1, 'n')).i(0).bytes,
         LoadStatus::Corrupt},
        {"text no client could be sent",
         LogBytes().i(20).i(0).i(1).i(0).i(8).i(8).i(-1).i(0).s("a").i(1).i(0).s(QString(proto::max_text_bytes + 1, 't')).bytes,
         LoadStatus::Corrupt},
    };
    for (const Case& c : cases) {
        write_file(path("bad.zclog"), c.bytes);
        output.clear();
        EXPECT_EQ(server->load_log(path("bad.zclog")), c.status) << c.name;
        EXPECT_TRUE(server->users.empty()) << c.name;
        EXPECT_TRUE(server->images.empty()) << c.name;
        ASSERT_EQ(output.size(), 1) << c.name;
        EXPECT_TRUE(output[0].startsWith("load log error:")) << c.name;
    }
    EXPECT_TRUE(output[0].contains("damaged"));
    EXPECT_EQ(server->load_log(path("missing.zclog")), LoadStatus::NotFound);
    // A device has no size to bound the counts by (and a pipe would block).
    output.clear();
    EXPECT_EQ(server->load_log("/dev/zero"), LoadStatus::Corrupt);
    EXPECT_EQ(output.value(0), "load log error:/dev/zero: not a regular file; nothing was loaded");
    EXPECT_TRUE(server->users.empty());

    write_file(path("good.zclog"), whole);
    EXPECT_EQ(server->load_log(path("good.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->images.at(0)->cmds.size(), 2u);
}

TEST_F(LogFileTest, LoadedNamesAndTextsCarryNoLineBreaks)
{
    LogBytes f;
    f.i(20).i(1).s("evil\nuser_info:0:x:1:-1:0").s("pw").i(0).i(1);
    f.i(0).i(8).i(9).i(0).i(0).s("a\r\nb").i(1).i(0).s("m@x\ni:0:0:p@80");
    write_file(path("n.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("n.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->users[0]->name, "evil user_info:0:x:1:-1:0");
    EXPECT_EQ(server->images[0]->name, "a  b");
    EXPECT_EQ(server->images[0]->cmds[0].text, "m@x i:0:0:p@80");
}

TEST_F(LogFileTest, FailedSaveIsReportedAndKeepsTheOldFile)
{
    QString error;
    EXPECT_FALSE(server->save_log(path("no/such/dir/x.zclog"), &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_FALSE(output.isEmpty());
    EXPECT_TRUE(output.last().startsWith("save log error:"));

    // A read-only folder: the old file stays as it was.
    write_file(path("keep.zclog"), "old");
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) {
        EXPECT_FALSE(server->save_log(path("keep.zclog")));
        EXPECT_EQ(read_all(path("keep.zclog")), "old");
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
