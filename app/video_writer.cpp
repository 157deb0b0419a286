/*
 * Records a picture's displayed image as an MJPG video at 15 frames per second. The constructor
 * asks for a file name, reserves a temporary file beside it and opens the OpenCV writer on that
 * temporary path. write_frame copies the current display image into one reused frame and counts
 * it. The destructor finishes the writer, and finish reads the recording back: only when the frame
 * count matches is it renamed to the chosen name, otherwise it is removed. g_recording counts
 * writers that opened and are not yet destroyed.
 */
#include "app/video_writer.h"

#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "app/app.h"
#include "base/dib24.h"
#include "picture/pic.h"
#include "platform/file.h"
#include "platform/trace.h"

int g_recording = 0;

namespace {

constexpr double frames_per_second = 15.0;

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation.
video_dialog_fn& dialog_hook()
{
    static video_dialog_fn fn;
    return fn;
}

QString ask_file_name(const QString& caption, const QString& filter)
{
    // When a hook is set, it answers in place of the dialog with the same caption and filter.
    if (dialog_hook())
        return dialog_hook()(caption, filter);
    return QFileDialog::getSaveFileName(nullptr, caption, QString(), filter);
}

// The reader of the library that wrote the file (any reader when unknown).
int reader_for(const std::string& writer_backend)
{
    if (writer_backend == "FFMPEG")
        return cv::CAP_FFMPEG;
    if (writer_backend == "CV_MJPEG")
        return cv::CAP_OPENCV_MJPEG;
    if (writer_backend == "GSTREAMER")
        return cv::CAP_GSTREAMER;
    return cv::CAP_ANY;
}

} // namespace

// Passing an empty function clears the hook, so the file dialog is used again.
void set_video_dialog(video_dialog_fn fn) { dialog_hook() = std::move(fn); }

c_video_writer::c_video_writer(c_pic* p) : pic(p)
{
    // Without a picture nothing is opened; writer stays null, so write_frame and the destructor do
    // nothing.
    if (!pic)
        return;
    const int width = pic->width(), height = pic->height();
    QString name = japanese_text() ? ask_file_name(QStringLiteral("動画を保存"), QStringLiteral("動画 (*.avi)"))
                                 : ask_file_name(QStringLiteral("save movie"), QStringLiteral("movies (*.avi)"));
    // A cancelled dialog returns an empty name; m_open_failed is left alone here, unlike on the
    // failure paths below.
    if (name.isEmpty())
        return;
    // OpenCV picks the container by the extension.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".avi");
    m_name = name;
    const std::string target = QFile::encodeName(name).toStdString();
    std::string recording;
    // The temporary file only reserves a unique name in the target's folder; its descriptor is
    // closed at once and OpenCV opens the path itself.
    const int fd = zk::sys::create_temp_beside(target, 0644, recording, ".avi");
    if (fd < 0) {
        zk::sys::debug_output("video writer error: " + target + ": " + zk::sys::error_text(errno));
        m_open_failed = true;
        return;
    }
    zk::sys::close_fd(fd);
    auto w = std::make_unique<cv::VideoWriter>();
    // Only cv::Exception is caught; a failed open falls through to the isOpened check.
    try {
        w->open(recording, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), frames_per_second, cv::Size(width, height),
                true);
    } catch (const cv::Exception& e) {
        zk::sys::debug_output(std::string("video writer error: ") + e.what());
    }
    if (!w->isOpened()) {
        zk::sys::remove_file(recording);
        zk::sys::debug_output("video writer error: " + target);
        m_open_failed = true;
        return;
    }
    m_recording_path = recording;
    // The backend is remembered so finish reads the file back with the library that wrote it.
    m_backend = reader_for(w->getBackendName());
    writer = std::move(w);
    // The frame is sized from the picture at open time; copy_display_image fills it by its own
    // size.
    frame = std::make_unique<cv::Mat>(height, width, CV_8UC3);
    ++g_recording;
}

c_video_writer::~c_video_writer()
{
    if (!writer)
        return;
    try {
        // release writes the end of the file; exceptions are swallowed because a destructor must
        // not throw.
        writer->release(); // finishes the file
    } catch (...) {
    }
    writer.reset();
    frame.reset();
    --g_recording;
    // Reached only for a writer that opened, because of the early return above.
    finish();
}

void c_video_writer::finish()
{
    // The writer reports no failed write: the finished file must read back with
    // every frame (its index is written last, so a short file fails this).
    bool whole = false;
    try {
        cv::VideoCapture check(m_recording_path, m_backend);
        // Example: 40 frames written and 40 read back makes whole true; a file cut short reports
        // fewer frames, or fails to open, and stays false.
        whole = check.isOpened() && int(check.get(cv::CAP_PROP_FRAME_COUNT)) == m_frames_written;
    } catch (...) {
    }
    const std::string target = QFile::encodeName(m_name).toStdString();
    // On failure the chosen name is never touched: an incomplete recording or a failed rename
    // leaves only the temporary file, which is removed below.
    if (whole && zk::sys::rename_path(m_recording_path, target)) {
        zk::sys::sync_folder_of(target);
        return;
    }
    zk::sys::debug_output("video writer error: " + target + (whole ? ": " + zk::sys::error_text(errno)
                                                                     : std::string(": the video is incomplete")));
    zk::sys::remove_file(m_recording_path);
}

void c_video_writer::write_frame()
{
    if (!pic || !writer || !frame)
        return;
    // The frame is written even when the copy returned early, so it then repeats the previous
    // contents; each write is counted.
    copy_display_image(pic, frame.get());
    writer->write(*frame);
    ++m_frames_written;
}

void copy_display_image(c_pic* pic, cv::Mat* frame)
{
    zk::c_dib24* dib = pic ? pic_display_image(pic) : nullptr;
    if (!dib || !frame || frame->empty())
        return;
    const int w = frame->cols, h = frame->rows;
    // The display image is read from column 1 and row 1 on, so it must be one pixel wider and
    // taller than the frame. A 640×480 frame needs at least 641×481 and takes its row r from row
    // r+1. A smaller image leaves the frame unchanged.
    if (dib->width() < w + 1 || dib->height() < h + 1)
        return;
    for (int r = 0; r < h; ++r)
        std::memcpy(frame->ptr(r), dib->pixel(1, r + 1), size_t(w) * 3);
}
