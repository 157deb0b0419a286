#include "app/video_writer.h"

#include <QFileDialog>
#include <QFileInfo>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "app/app.h"
#include "base/dib24.h"
#include "picture/pic.h"
#include "platform/trace.h"

int g_recording = 0;

namespace {

constexpr double frames_per_second = 15.0;

video_dialog_fn& dialog_hook()
{
    static video_dialog_fn fn;
    return fn;
}

QString ask_file_name(const QString& caption, const QString& filter)
{
    if (dialog_hook())
        return dialog_hook()(caption, filter);
    return QFileDialog::getSaveFileName(nullptr, caption, QString(), filter);
}

} // namespace

void set_video_dialog(video_dialog_fn fn) { dialog_hook() = std::move(fn); }

c_video_writer::c_video_writer(c_pic* p) : pic(p)
{
    if (!pic)
        return;
    const int width = pic->width(), height = pic->height();
    QString name = g_japanese_ui ? ask_file_name(QStringLiteral("動画を保存"), QStringLiteral("動画 (*.avi)"))
                                 : ask_file_name(QStringLiteral("save movie"), QStringLiteral("movies (*.avi)"));
    if (name.isEmpty())
        return;
    // OpenCV picks the container by the extension.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".avi");
    auto w = std::make_unique<cv::VideoWriter>();
    try {
        w->open(name.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), frames_per_second,
                cv::Size(width, height), true);
    } catch (const cv::Exception& e) {
        zk::sys::debug_output(std::string("video writer error: ") + e.what());
    }
    m_name = name;
    if (!w->isOpened()) {
        zk::sys::debug_output("video writer error: " + name.toStdString());
        m_open_failed = true;
        return;
    }
    writer = std::move(w);
    frame = std::make_unique<cv::Mat>(height, width, CV_8UC3);
    ++g_recording;
}

c_video_writer::~c_video_writer()
{
    if (!writer)
        return;
    try {
        writer->release(); // finishes the file
    } catch (...) {
    }
    writer.reset();
    frame.reset();
    --g_recording;
}

void c_video_writer::write_frame()
{
    if (!pic || !writer || !frame)
        return;
    copy_display_image(pic, frame.get());
    writer->write(*frame);
}

void copy_display_image(c_pic* pic, cv::Mat* frame)
{
    zk::c_dib24* dib = pic ? pic_display_image(pic) : nullptr;
    if (!dib || !frame || frame->empty())
        return;
    const int w = frame->cols, h = frame->rows;
    if (dib->width() < w + 1 || dib->height() < h + 1)
        return;
    for (int r = 0; r < h; ++r)
        std::memcpy(frame->ptr(r), dib->pixel(1, r + 1), size_t(w) * 3);
}
