// Saving a shared image: the image log read back by the relay server's reader,
// and the composite PSD of every user's picture, layers interleaved by level.
#include "chat_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "base/dib24.h"
#include "base/streams.h"
#include "deadline.h"
#include "full_disk.h"
#include "chat/chat_tab.h"
#include "picture/psd_reader.h"
#include "server/server.h"

using namespace chat_test;

namespace {

// Each test gets its own temporary directory, which QTemporaryDir deletes with its contents when
// the fixture is destroyed; path() only joins a file name onto it.
class ChatSave : public chat_fixture {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

// Reads the whole file into memory and passes it to load_psd as a memory stream; a file that
// cannot be opened gives nullptr rather than a failed parse.
std::unique_ptr<c_pic> read_psd(c_paint* paint, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray b = f.readAll();
    // The std::string is built with an explicit length, so zero bytes inside the PSD data are kept
    // instead of ending the copy.
    zk::c_read_stream in(new zk::t_memory_stream(std::string(b.constData(), size_t(b.size()))));
    return load_psd(paint, &in);
}

} // namespace

TEST_F(ChatSave, ImageLogReadsBackInTheServersReader)
{
    // The last text has a leading zero in a field, so the check at the end shows the log keeps
    // each line's text exactly as received rather than rewriting it from parsed numbers.
    const QStringList texts = {
        "p@9,80,96,2048", "p@8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "p@9,1,2", "m@a&+b", "logout", "p@9,080,1,1"};
    // User ids cycle 0, 1, 2, 0, 1, 2, so each read-back command can be matched to its sender by
    // the same i % 3.
    for (int i = 0; i < texts.size(); ++i)
        image->add_cmd(i % 3, texts[i]);
    image->add_scmd(2, "p@80,3"); // s-commands are not written
    QString error;
    ASSERT_TRUE(client.write_image_log(path("a.zclog"), image, &error)) << error.toStdString();

    QFile f(path("a.zclog"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ImageLog log;
    ASSERT_EQ(Server::read_log(f, log), LoadStatus::Ok);
    EXPECT_EQ(log.version, 20);
    ASSERT_EQ(log.users.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log.users[size_t(i)].id, i);
        EXPECT_EQ(log.users[size_t(i)].name, QStringLiteral("user%1").arg(i));
        EXPECT_TRUE(log.users[size_t(i)].pass.isEmpty()); // no pass leaves the client
    }
    ASSERT_EQ(log.images.size(), 1u);
    const ImageInfo& im = log.images[0];
    EXPECT_EQ(im.type, 0);
    EXPECT_EQ(im.width, 200);
    EXPECT_EQ(im.height, 150);
    EXPECT_EQ(log.owner_ids[0], 0);
    EXPECT_EQ(im.id, 7);
    EXPECT_EQ(im.name, "pic");
    // Only the six commands count here; the s-command added above is absent from the log.
    ASSERT_EQ(im.cmds.size(), size_t(texts.size()));
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(im.cmds[size_t(i)].text, texts[i]); // pre-parsed moves as their original text
        EXPECT_EQ(im.cmds[size_t(i)].user_id, i % 3);
    }

    // An empty image: the header and a count of 0.
    c_chat_image* empty = model.update_image(1, 8, 10, 20, "e", 3);
    // A second image of type 3 with no commands checks that the reader accepts a bare header; no
    // error string is passed this time.
    ASSERT_TRUE(client.write_image_log(path("e.zclog"), empty));
    QFile g(path("e.zclog"));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    ImageLog log2;
    ASSERT_EQ(Server::read_log(g, log2), LoadStatus::Ok);
    EXPECT_EQ(log2.images.at(0).type, 3);
    EXPECT_TRUE(log2.images.at(0).cmds.empty());
}

// A full disk: saving over a good log fails with a reason and keeps it byte for
// byte; a new name leaves no file at all.
TEST_F(ChatSave, FullDiskKeepsTheOldLogByteForByte)
{
    // Two hundred commands push the saved log past 1000 bytes, more than most of the free space
    // each round allows.
    for (int i = 0; i < 200; ++i)
        image->add_cmd(i % 3, QStringLiteral("p@9,%1,%2,2048").arg(i).arg(2 * i));
    ASSERT_TRUE(client.write_image_log(path("good.zclog"), image));
    QFile good(path("good.zclog"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray before = good.readAll();
    good.close();
    ASSERT_GT(before.size(), 1000);

    // One more command makes the new contents differ from the saved bytes, so any partial
    // overwrite of good.zclog would show in the comparison below.
    image->add_cmd(1, QStringLiteral("m@more"));
    for (const uint64_t room : {0, 100, 1024}) {
        QString error;
        {
            // Both saves run while full is in scope, with room bytes of space left: none, 100,
            // then 1024.
            zk_test::disk_full full(room);
            EXPECT_FALSE(client.write_image_log(path("good.zclog"), image, &error)) << room;
            EXPECT_FALSE(client.write_image_log(path("new.zclog"), image, &error)) << room;
        }
        // The error string holds the reason from the last failed call of the round.
        EXPECT_FALSE(error.isEmpty()) << room;
        ASSERT_TRUE(good.open(QIODevice::ReadOnly));
        EXPECT_EQ(good.readAll(), before) << room;
        good.close();
        // Hidden entries are listed too, so a leftover temporary or partial file from either save
        // would fail this check.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"good.zclog"})
            << room;
    }
}

// Every name the folder takes: up to 255 bytes, saved and saved over.
TEST_F(ChatSave, TheLongestNamesSave)
{
    // The lengths include the six characters of ".zclog"; all are ASCII, so characters equal
    // bytes. Saving twice covers both making the file and replacing it.
    for (const int length : {250, 255}) {
        const QString name = QString(length - 6, QLatin1Char('n')) + QStringLiteral(".zclog");
        for (int round = 0; round < 2; ++round) {
            QString error;
            EXPECT_TRUE(client.write_image_log(dir.filePath(name), image, &error)) << length << error.toStdString();
        }
        EXPECT_TRUE(QFileInfo(dir.filePath(name)).isFile()) << length;
    }
}

TEST_F(ChatSave, FailedSaveIsReportedAndKeepsTheOldFile)
{
    QFile old(path("keep.zclog"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QString error;
    // A missing parent directory must fail with a reason, a null image must fail, and with no tab
    // open save_image has no picture to write, so no file appears.
    EXPECT_FALSE(client.write_image_log(path("missing/dir/x.zclog"), image, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(client.write_image_log(path("keep.zclog"), nullptr, &error));
    EXPECT_FALSE(client.save_image(path("x.psd"), image, &error)); // no tab: no picture
    EXPECT_FALSE(QFile::exists(path("x.psd")));
    {
        // The writer fails after the layers were lent: they come back.
        c_chat_tab tab(image, &model);
        // Passing true makes user 2's picture in the tab, so the failed save has another user's
        // layers to lend and return.
        image->get_user_pic(2, true);
        const int own = image->own_pic()->layer_count();
        EXPECT_FALSE(client.save_image(path("missing/dir/x.psd"), image, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(image->own_pic()->layer_count(), own);
        EXPECT_EQ(image->get_user_pic(2, false)->layer_count(), own);
        EXPECT_FALSE(client.replay_paused);
    }
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
}

TEST_F(ChatSave, CompositePsdInterleavesUsersByLevel)
{
    // The ImageMagick check only decides whether the merged image is compared; the skip is
    // reported after the loop so every other check still runs.
    const bool imagemagick = QFile::exists("/usr/bin/convert");
    // Presets 0 and 3 give two image types; the id 20 + preset keeps the two images apart in the
    // model.
    for (int preset : {0, 3}) {
        SCOPED_TRACE(preset);
        c_chat_image* im = model.update_image(0, 20 + preset, 90, 70, "p", preset);
        c_chat_tab tab(im, &model);
        c_pic* own = im->own_pic();
        ASSERT_NE(own, nullptr);
        // Other users, made in the order 3, 2; user 3 paints.
        c_pic* p3 = im->get_user_pic(3, true);
        c_pic* p2 = im->get_user_pic(2, true);
        // User 3's stroke is played straight through its picture's player, so only user 3 has
        // paint and the own picture shows it only through the composite display.
        auto* player = dynamic_cast<c_chat_log_player*>(p3->paint_mgr()->player());
        for (const QString& l : stroke_lines(20, 20))
            ASSERT_TRUE(player->play(l, false));
        // Without the user prefix, layers of the same name from different users could not be told
        // apart in the order check.
        for (c_pic* p : {own, p3, p2}) // names that tell the users apart
            for (c_layer* l : p->layers())
                l->set_name(std::to_string(p->user_id()) + "/" + l->name());

        // Expected order: for each level from 0 up to the own picture's highest, the own layers,
        // then user 3's, then user 2's, each in its own order and only those whose group equals
        // that level.
        QStringList expected;
        for (int level = 0; level <= own->highest_level(); ++level)
            for (c_pic* p : {own, p3, p2})
                for (c_layer* l : p->layers())
                    if (l->group == level)
                        expected << QString::fromStdString(l->name());
        // Recorded before saving, to show afterwards that every layer lent to the writer came
        // back.
        const int counts[] = {own->layer_count(), p3->layer_count(), p2->layer_count()};

        QString error;
        ASSERT_TRUE(client.save_image(path("c.psd"), im, &error)) << error.toStdString();
        EXPECT_FALSE(client.replay_paused);
        // The users keep their layers.
        EXPECT_EQ(own->layer_count(), counts[0]);
        EXPECT_EQ(p3->layer_count(), counts[1]);
        EXPECT_EQ(p2->layer_count(), counts[2]);

        c_paint paint;
        auto back = read_psd(&paint, path("c.psd"));
        ASSERT_NE(back, nullptr);
        QStringList names;
        for (c_layer* l : back->layers())
            names << QString::fromStdString(l->name());
        EXPECT_EQ(names, expected);
        // The file's layers compose to the own display, which shows every user.
        for (int ty = 0; ty < back->tiles_y(); ++ty)
            for (int tx = 0; tx < back->tiles_x(); ++tx)
                back->update_display_tile(tx, ty, 0);
        int differing = 0;
        for (int y = 0; y < own->height(); ++y)
            for (int x = 0; x < own->width(); ++x) {
                const rgba_pixel a = own->display_color_at(x, y);
                const rgba_pixel b = back->display_color_at(x, y);
                // Only red, green and blue are compared; alpha is not checked.
                differing += a.r != b.r || a.g != b.g || a.b != b.b;
            }
        EXPECT_EQ(differing, 0);
        // The merged image, as an independent reader sees it, is the own display.
        if (imagemagick) {
            QProcess convert;
            // The "[0]" suffix selects the PSD's merged image, written as raw 8-bit RGB, three
            // bytes per pixel, to standard output.
            convert.start("/usr/bin/convert", {path("c.psd") + "[0]", "-depth", "8", "rgb:-"});
            ASSERT_TRUE(convert.waitForFinished(zk_test::deadline_ms(20000)));
            const QByteArray rgb = convert.readAllStandardOutput();
            ASSERT_EQ(rgb.size(), 3 * own->width() * own->height());
            int merged_differing = 0;
            for (int y = 0; y < own->height(); ++y)
                for (int x = 0; x < own->width(); ++x) {
                    const rgba_pixel a = own->display_color_at(x, y);
                    const char* m = rgb.constData() + 3 * (y * own->width() + x);
                    merged_differing += a.r != uint8_t(m[0]) || a.g != uint8_t(m[1]) || a.b != uint8_t(m[2]);
                }
            EXPECT_EQ(merged_differing, 0);
        }
        // Guards against two blank images agreeing: at least one own display pixel must have green
        // below 255, which user 3's stroke gives.
        bool any_paint = false;
        for (int y = 0; y < own->height() && !any_paint; ++y)
            for (int x = 0; x < own->width(); ++x)
                any_paint |= own->display_color_at(x, y).g != 255;
        EXPECT_TRUE(any_paint); // user 3's stroke shows in the own display
    }
    if (!imagemagick)
        GTEST_SKIP() << "ImageMagick is not installed: the merged image was not read back";
}
