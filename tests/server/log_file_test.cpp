/*
 * Exercises the server's image log file: exact saved bytes and file mode, a round trip into a
 * fresh server, loading into a server that already has users, refusal of damaged files with
 * nothing added, and mending of names, texts, types and ids the wire would refuse. Tests build
 * input files field by field with LogBytes and write them to a temporary directory. They load them
 * through the ServerTest fixture's server, then check its users and images, the fixture's output
 * lines and what logged-in test clients are sent.
 */
#include "server_fixture.h"
#include "full_disk.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <limits>
#include <sys/stat.h>

using test::ServerTest;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Returns a marker instead of empty bytes when the file cannot be opened, so a missing file never
// compares equal to an expected empty one.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT here only returns from this helper, and the calling test goes on, so its later
// checks fail in its place.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds log bytes field by field.
struct LogBytes {
    // bytes is declared before out, so it already exists when out is built on it; each field is in
    // bytes as soon as its call returns.
    QByteArray bytes;
    QDataStream out{&bytes, QIODevice::WriteOnly};
    LogBytes& i(qint32 v)
    {
        out << v;
        return *this;
    }
    // QDataStream writes a QString as a 32-bit byte length followed by UTF-16 units, and a null
    // QString with length 0xFFFFFFFF. That is how s(QString()) writes a user with no pass.
    LogBytes& s(const QString& v)
    {
        out << v;
        return *this;
    }
};

// Each test gets its own temporary directory, removed with the fixture, so file names can repeat
// across tests.
class LogFileTest : public ServerTest {
protected:
    QString path(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

// An empty server saves three 32-bit fields, and the file ends up readable and writable by its
// owner only. This also holds when it replaces a file that was 0644, so a save does not inherit
// the wider mode of the file it overwrites.
TEST_F(LogFileTest, EmptyServerSavesTwelveBytesPrivately)
{
    ASSERT_TRUE(server->save_log(path("empty.zclog")));
    EXPECT_EQ(read_all(path("empty.zclog")), hex("00000014"
                                                 "00000000"
                                                 "00000000"));
    struct stat st {};
    ASSERT_EQ(::stat(path("empty.zclog").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Also over an existing file that others could read.
    write_file(path("open.zclog"), "old");
    ASSERT_EQ(::chmod(path("open.zclog").toLocal8Bit().constData(), 0644), 0);
    ASSERT_TRUE(server->save_log(path("open.zclog")));
    ASSERT_EQ(::stat(path("open.zclog").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Loading this whole file and saving it again must give the same bytes. A change to the save
// format, or to how a load keeps ids and a user with no pass, therefore shows up here.
// next_user_id is set past the loaded user's id.
TEST_F(LogFileTest, SavedBytesAreExact)
{
    // One loaded user without a pass, one image with one command.
    const QByteArray file = hex("00000014"
                                "00000001"
                                "00000004"
                                "00610062"
                                "FFFFFFFF"
                                "00000007"
                                "00000001"
                                "00000003"
                                "00000020"
                                "00000010"
                                "00000007"
                                "00000000"
                                "00000002"
                                "0078"
                                "00000001"
                                "00000007"
                                "00000006"
                                "0070"
                                "0040"
                                "0031");
    write_file(path("in.zclog"), file);
    ASSERT_EQ(server->load_log(path("in.zclog")), LoadStatus::Ok);
    ASSERT_TRUE(server->save_log(path("out.zclog")));
    EXPECT_EQ(read_all(path("out.zclog")).toHex(), file.toHex());
    EXPECT_TRUE(server->users[0]->pass.isNull());
    EXPECT_EQ(server->images[0]->owner, server->users[0].get());
    EXPECT_EQ(server->next_user_id, 8);
}

// Users keep their names, ids and passes but are not logged in after the load. Commands keep their
// author's id and the text as sent, escapes included. The image made with an empty name holds
// "image1".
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
    // Fields in order: version, user count, then name, pass and id for each user, then the image
    // count. Each image is type, width, height, owner id, image id, name and command count, and
    // each command is author id then text.
    f.i(20).i(2).s("ann").s(QString()).i(3).s("cy").s(QString()).i(9).i(1);
    f.i(0).i(64).i(64).i(9).i(4).s("shared").i(1).i(9).s("p@1");
    write_file(path("c.zclog"), f.bytes);

    auto first = logged_in("zed"); // id 0 before the load
    ASSERT_EQ(server->load_log(path("c.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->next_user_id, 10);
    // Owner id 9 resolves to cy, which is users[2] because zed is already users[0].
    EXPECT_EQ(server->images[0]->owner, server->users[2].get());

    auto ann = logged_in("ann"); // empty pass matches the loaded user
    EXPECT_EQ(ann->id, 3);
    auto other = logged_in("newcomer");
    EXPECT_EQ(other->id, 10);
    // The loaded image 4 already holds one command, so its count starts at 1.
    other->send("ic:4");
    EXPECT_EQ(other->sync(), QStringList{"img_cmd_count:4:1"});

    // New images never take the id of the loaded image 4.
    for (int i = 0; i < 4; ++i)
        other->send("new_image:8:8::0");
    // Image ids go on past the loaded 4, so the four new images are 5 to 8.
    const QStringList made = other->sync();
    EXPECT_EQ(made.value(0), "new_image:10:5:8:8:image5:0");
    EXPECT_EQ(made.value(6), "new_image:10:8:8:8:image8:0");
    // Drawing on image 8 must leave image 4's count unchanged.
    other->send("i:8:p@1");
    other->send("ic:4");
    EXPECT_EQ(other->sync(), QStringList{"img_cmd_count:4:1"});

    // Loading the file again adds: its users and its image would repeat held
    // ids, so they get fresh ones, and every image can be asked for.
    output.clear();
    ASSERT_EQ(server->load_log(path("c.zclog")), LoadStatus::Ok);
    // The second load's users take 11 and 12, past newcomer's 10, and its image takes 9, past
    // images 5 to 8.
    EXPECT_EQ(server->users[server->users.size() - 2]->id, 11);
    EXPECT_EQ(server->users.back()->id, 12);
    ASSERT_EQ(server->images.back()->id, 9);
    other->send("i:4:p@2");
    other->send("ic:4");
    other->send("ic:9");
    EXPECT_EQ(other->sync(), (QStringList{"img_cmd_count:4:2", "img_cmd_count:9:1"}));
    // The count of 3 matches the two users and one image whose ids were replaced.
    EXPECT_TRUE(output.contains("load log:" + path("c.zclog") +
                                ": 3 entries changed to what clients can be sent (names cut or escaped, texts "
                                "emptied, types or ids replaced)"))
        << output.join("\n").toStdString();
}

TEST_F(LogFileTest, UserIdsThatLeaveNoRoomAreRefusedAndALoginPastThemIsClosed)
{
    // The largest int is never issued, so a file holding it or the id just
    // below would lock every new user out: refused, with a clear message.
    for (qint32 id : {std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::max() - 1}) {
        LogBytes f;
        f.i(20).i(1).s("max").s(QString()).i(id).i(0);
        write_file(path("max.zclog"), f.bytes);
        output.clear();
        EXPECT_EQ(server->load_log(path("max.zclog")), LoadStatus::NoIdsLeft) << id;
        EXPECT_TRUE(server->users.empty());
        EXPECT_EQ(output.value(0), "load log error:" + path("max.zclog") +
                                       ": its user ids leave no id for new users; nothing was loaded");
    }

    // One id left: one newcomer gets it; the next login is refused with the
    // reason and its connection closed, so the client is not left waiting.
    LogBytes f;
    // Loading max - 2 leaves exactly one id, max - 1, for a newcomer, because max itself is never
    // issued.
    f.i(20).i(1).s("near").s(QString()).i(std::numeric_limits<qint32>::max() - 2).i(0);
    write_file(path("near.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("near.zclog")), LoadStatus::Ok);
    EXPECT_EQ(logged_in("first")->id, std::numeric_limits<int>::max() - 1);
    test::DebugCapture debug;
    auto c = client();
    c->next();
    c->send("login:newcomer:");
    EXPECT_EQ(c->next(), "refused:server_full");
    EXPECT_TRUE(c->closed());
    EXPECT_TRUE(debug.has("login error: no user id left"));
    EXPECT_TRUE(output.contains("Client refused:127.0.0.1 (server_full)"));
    // The refused login adds no user: only the loaded one and "first" remain, and the loaded name
    // still logs in with its own id.
    EXPECT_EQ(server->users.size(), 2u);
    auto loaded = logged_in("near");
    EXPECT_EQ(loaded->id, std::numeric_limits<int>::max() - 2);
}

// A version 11 file has no type field, so each image reads as width, height, owner id, image id
// and name. The type becomes 0, and owner id -1 leaves the second image with no owner.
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

// Each damaged file must be refused with its own LoadStatus and exactly one "load log error:"
// output line, and must add no user or image. A version above 20 is VersionTooNew; impossible
// counts, cuts and a bad string length are Corrupt.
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
    // Only the last case's message is checked for the word "damaged".
    EXPECT_TRUE(output[0].contains("damaged"));
    EXPECT_EQ(server->load_log(path("missing.zclog")), LoadStatus::NotFound);
    // A device has no size to bound the counts by (and a pipe would block).
    output.clear();
    EXPECT_EQ(server->load_log("/dev/zero"), LoadStatus::Corrupt);
    EXPECT_EQ(output.value(0), "load log error:/dev/zero: not a regular file; nothing was loaded");
    EXPECT_TRUE(server->users.empty());

    // The intact bytes still load afterwards, so none of the refusals left anything behind that
    // blocks a later load.
    write_file(path("good.zclog"), whole);
    EXPECT_EQ(server->load_log(path("good.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->images.at(0)->cmds.size(), 2u);
}

// Each CR and LF in a loaded name or text becomes a space, so "a\r\nb" holds two spaces, and the
// colons in a user name are escaped. A loaded name therefore cannot pose as a user_info line. A
// command text that still holds raw colons after that is emptied instead.
TEST_F(LogFileTest, LoadedNamesAndTextsCarryNoLineBreaksNorFieldSeparators)
{
    LogBytes f;
    f.i(20).i(1).s("evil\nuser_info:0:x:1:-1:0").s("pw").i(0).i(1);
    f.i(0).i(8).i(9).i(0).i(0).s("a\r\nb").i(2).i(0).s("m@x\ni").i(0).s("m@x\ni:0:0:p@80");
    write_file(path("n.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("n.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->users[0]->name, "evil user_info&+0&+x&+1&+-1&+0");
    EXPECT_EQ(server->images[0]->name, "a  b");
    EXPECT_EQ(server->images[0]->cmds[0].text, "m@x i");
    EXPECT_EQ(server->images[0]->cmds[1].text, ""); // no client could have sent it
}

TEST_F(LogFileTest, OverlongNamesAndTextsAreMendedInsteadOfRefusingTheFile)
{
    // Older logs had no limits. The user name's character 256 is a surrogate
    // pair that the cap would split: the cut goes before it.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    // max_name_length - 1 units plus a two-unit emoji would reach one unit past the cap, so the
    // cut falls before the emoji and "tail" goes too.
    const QString long_user = QString(proto::max_name_length - 1, 'u') + face + "tail";
    // Each "é" is one UTF-16 unit, so this name is 40 units over the cap and keeps its first
    // max_name_length.
    const QString long_image = QString::fromUtf8("\xC3\xA9").repeated(proto::max_name_length + 40);
    LogBytes f;
    f.i(20).i(1).s(long_user).s("pw").i(0).i(1);
    f.i(0).i(8).i(9).i(0).i(0).s(long_image).i(3);
    // The middle command's text is one byte past max_text_bytes, so it is emptied in place.
    f.i(0).s("p@1").i(0).s(QString(proto::max_text_bytes + 1, 't')).i(0).s("p@3");
    write_file(path("long.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("long.zclog")), LoadStatus::Ok);
    EXPECT_EQ(server->users[0]->name, QString(proto::max_name_length - 1, 'u'));
    EXPECT_EQ(server->images[0]->name, long_image.left(proto::max_name_length));
    ASSERT_EQ(server->images[0]->cmds.size(), 3u);
    EXPECT_EQ(server->images[0]->cmds[1].text, ""); // positions stay
    EXPECT_EQ(server->images[0]->cmds[2].text, "p@3");
    // The three changes are the user name, the image name and the emptied text.
    EXPECT_TRUE(output.contains("load log:" + path("long.zclog") +
                                ": 3 entries changed to what clients can be sent (names cut or escaped, texts "
                                "emptied, types or ids replaced)"))
        << output.join("\n").toStdString();

    // What a client is sent of it reads as the wire says.
    auto c = logged_in("reader");
    // Each reply line carries image id, author id and text, and the emptied text arrives as an
    // empty last field.
    c->send("get_img_cmd:0:0:3");
    EXPECT_EQ(c->sync(), (QStringList{"i:0:0:p@1", "i:0:0:", "i:0:0:p@3"}));
}

// Users 5, 5 and -2 come out as 5, 6 and 7. Of the six images, those of width 0, -4 and
// max_image_side + 1 are left out, while width max_image_side is kept. "again" repeats id 1 and
// gets 2, "minus" has -1 and gets 3. The unknown type 7 becomes 0, and type 3 stays.
TEST_F(LogFileTest, ValuesTheWireRefusesAreMendedOrLeftOutOnLoad)
{
    // Users: a repeated and a negative id. Images: unknown type, sizes no
    // client can build, a repeated and a negative id.
    LogBytes f;
    f.i(20).i(3).s("a").s("").i(5).s("b").s("").i(5).s("c").s("").i(-2);
    f.i(6);
    f.i(7).i(8).i(8).i(5).i(1).s("typed").i(0);
    f.i(0).i(0).i(8).i(5).i(2).s("flat").i(0);
    f.i(0).i(-4).i(8).i(5).i(3).s("negative").i(0);
    f.i(0).i(proto::max_image_side + 1).i(8).i(5).i(4).s("huge").i(0);
    f.i(0).i(proto::max_image_side).i(1).i(5).i(1).s("again").i(1).i(5).s("p@1");
    f.i(3).i(8).i(8).i(5).i(-1).s("minus").i(0);
    write_file(path("w.zclog"), f.bytes);
    ASSERT_EQ(server->load_log(path("w.zclog")), LoadStatus::Ok);

    QList<int> user_ids, image_ids;
    for (const auto& u : server->users)
        user_ids << u->id;
    for (const auto& image : server->images)
        image_ids << image->id;
    EXPECT_EQ(user_ids, (QList<int>{5, 6, 7}));
    EXPECT_EQ(image_ids, (QList<int>{1, 2, 3}));
    EXPECT_EQ(server->images[0]->type, 0);
    EXPECT_EQ(server->images[1]->name, "again");
    EXPECT_EQ(server->images[2]->type, 3);
    EXPECT_EQ(server->next_user_id, 8);
    EXPECT_TRUE(output.contains("load log:" + path("w.zclog") + ": 3 images left out: no client can build their size"))
        << output.join("\n").toStdString();

    // Every record a client is sent carries the field count of the wire and
    // names a distinct user or image.
    auto c = logged_in("reader");
    c->send("user_list");
    c->send("image_list");
    c->send("get_img_cmd:2:0:9");
    QSet<QString> ids;
    for (const QString& l : c->sync()) {
        const QStringList fields = l.split(':');
        if (fields[0] == "user_info")
            EXPECT_EQ(fields.size(), 6) << l.toStdString();
        else if (fields[0] == "image_info")
            EXPECT_EQ(fields.size(), 7) << l.toStdString();
        else
            EXPECT_EQ(l, "i:2:5:p@1");
        // Keys start with the message word, so a user and an image with the same id do not
        // collide.
        if (fields[0] != "i")
            ids << fields[0] + fields[fields[0] == "user_info" ? 1 : 2];
    }
    EXPECT_EQ(ids.size(), 3 + 1 + 3);
}

TEST_F(LogFileTest, FailedSaveIsReportedAndKeepsTheOldFile)
{
    QString error;
    // A path under a missing directory fails, with a reason in error and a "save log error:"
    // output line.
    EXPECT_FALSE(server->save_log(path("no/such/dir/x.zclog"), &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_FALSE(output.isEmpty());
    EXPECT_TRUE(output.last().startsWith("save log error:"));

    // A full disk: the old file stays as it was, the reason is told.
    write_file(path("keep.zclog"), "old");
    {
        // While this object is alive the save fails, and it must leave neither a changed
        // keep.zclog nor any leftover file, hidden ones included.
        zk_test::disk_full full;
        EXPECT_FALSE(server->save_log(path("keep.zclog"), &error));
    }
    EXPECT_EQ(read_all(path("keep.zclog")), "old");
    EXPECT_TRUE(output.last().startsWith("save log error:"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.zclog"});

    // A read-only folder: the old file stays as it was.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root is not held back by directory permissions, so this check is skipped when running as
    // root.
    if (::geteuid() != 0) {
        EXPECT_FALSE(server->save_log(path("keep.zclog")));
        EXPECT_EQ(read_all(path("keep.zclog")), "old");
    }
    // Write permission is restored so the temporary directory can be removed.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
