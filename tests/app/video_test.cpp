// The video recorder: frames written through the save-dialog hook and read back,
// the recording count, cancelled dialogs and unwritable folders.
#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "app/view/video_writer.h"
#include "app_fixture.h"
#include "fake_dialogs.h"
#include "full_disk.h"
#include "picture/backend.h"
#include "picture/pic.h"

namespace {

class VideoTest : public AppTest {
protected:
    zk_test::fake_dialogs dialogs;
    c_paint paint;
};

} // namespace

TEST_F(VideoTest, FramesAreThePicturesPixels)
{
    c_pic pic(&paint, 0, 64, 48, true);
    // A block at the picture's top-left corner (the display image's frame is not
    // part of the video), large enough for the JPEG blocks to keep its colour.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = pic.image()->dib()->pixel(x + 1, y + 1);
            p[0] = 200, p[1] = 40, p[2] = 10; // B, G, R
        }
    dialogs.save_answer = path("movie"); // no extension: ".avi" is added
    const int before = g_recording;
    {
        c_video_writer w(&pic);
        ASSERT_TRUE(w.recording());
        EXPECT_EQ(dialogs.file_questions(), QStringList{"save movie|movies (*.avi)"});
        EXPECT_EQ(w.file_name(), path("movie.avi"));
        EXPECT_EQ(g_recording, before + 1);
        for (int i = 0; i < 3; ++i)
            w.write_frame();
    }
    EXPECT_EQ(g_recording, before);

    cv::VideoCapture in(path("movie.avi").toStdString());
    ASSERT_TRUE(in.isOpened());
    int frames = 0;
    cv::Mat f;
    while (in.read(f)) {
        ++frames;
        ASSERT_EQ(f.cols, 64);
        ASSERT_EQ(f.rows, 48);
        const cv::Vec3b px = f.at<cv::Vec3b>(0, 0);
        EXPECT_NEAR(px[0], 200, 12);
        EXPECT_NEAR(px[1], 40, 12);
        EXPECT_NEAR(px[2], 10, 12);
    }
    EXPECT_EQ(frames, 3);
}

TEST_F(VideoTest, CancelledOrUnwritableRecordsNothing)
{
    c_pic pic(&paint, 0, 16, 16, true);
    const int before = g_recording;
    dialogs.save_answer.clear();
    {
        c_video_writer w(&pic);
        EXPECT_FALSE(w.recording());
        EXPECT_FALSE(w.open_failed()); // cancelled: nothing to tell
        w.write_frame();
        EXPECT_EQ(g_recording, before);
    }
    dialogs.save_answer = path("no/such/folder/x.avi");
    {
        c_video_writer w(&pic);
        EXPECT_FALSE(w.recording());
        EXPECT_TRUE(w.open_failed());
        EXPECT_EQ(w.file_name(), path("no/such/folder/x.avi"));
        EXPECT_EQ(g_recording, before);
        EXPECT_FALSE(QFile::exists(path("no/such/folder/x.avi")));
    }
    // Two live recorders count twice; one ending leaves the other counted.
    dialogs.save_answer = path("a.avi");
    auto a = std::make_unique<c_video_writer>(&pic);
    dialogs.save_answer = path("b.avi");
    auto b = std::make_unique<c_video_writer>(&pic);
    EXPECT_EQ(g_recording, before + 2);
    a.reset();
    EXPECT_EQ(g_recording, before + 1);
    b.reset();
    EXPECT_EQ(g_recording, before);
}

// Without its video module a recorder cannot open a file: the user is told, nothing
// is written and nothing counts as recording.
TEST_F(VideoTest, AMissingVideoModuleRecordsNothing)
{
    c_pic pic(&paint, 0, 16, 16, true);
    set_video_module_for_test(path("no_such_module.so"));
    dialogs.save_answer = path("x.avi");
    const int before = g_recording;
    {
        c_video_writer w(&pic);
        EXPECT_FALSE(w.recording());
        EXPECT_TRUE(w.open_failed());
        w.write_frame();
        EXPECT_EQ(g_recording, before);
    }
    set_video_module_for_test(QString());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".avi").isEmpty());
}

// The recording goes under a short name beside the chosen one and replaces it only
// when complete: a full disk keeps the old video, a link at the name is replaced.
TEST_F(VideoTest, TheOldVideoStaysUntilTheNewOneIsComplete)
{
    c_pic pic(&paint, 0, 64, 48, true);
    zk_test::write_bytes(path("movie.avi"), "old video");
    dialogs.save_answer = path("movie.avi");
    {
        zk_test::disk_full full(2048); // the writer fills the file when it ends, too
        c_video_writer w(&pic);
        ASSERT_TRUE(w.recording());
        EXPECT_TRUE(zk_test::read_bytes(path("movie.avi")) == "old video");
        for (int i = 0; i < 20; ++i)
            w.write_frame();
    }
    EXPECT_TRUE(zk_test::read_bytes(path("movie.avi")) == "old video");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".avi"), QStringList{"movie.avi"});

    QTemporaryDir outside;
    const QString elsewhere = outside.filePath("theirs.avi");
    zk_test::write_bytes(elsewhere, "theirs");
    QFile::remove(path("movie.avi"));
    ASSERT_TRUE(QFile::link(elsewhere, path("movie.avi")));
    {
        c_video_writer w(&pic);
        ASSERT_TRUE(w.recording());
        w.write_frame();
    }
    EXPECT_TRUE(zk_test::read_bytes(elsewhere) == "theirs");
    EXPECT_FALSE(QFileInfo(path("movie.avi")).isSymLink());
    cv::VideoCapture in(path("movie.avi").toStdString());
    EXPECT_TRUE(in.isOpened());
}
