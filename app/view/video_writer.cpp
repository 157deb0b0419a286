#include "app/view/video_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <cerrno>

#include "app/app.h"
#include "base/dib24.h"
#include "framework/dialogs.h"
#include "picture/pic.h"
#include "platform/file.h"
#include "platform/trace.h"

int g_recording = 0;

namespace {

constexpr double frames_per_second = 15.0;

QString ask_file_name(const QString& caption, const QString& filter)
{
    return zk::current_dialogs().file_name(zk::file_question::save, caption, filter);
}

QString& module_override()
{
    static QString path;
    return path;
}

// The video module's open function, loaded on first use; null (and traced) while
// the module is missing or broken.
video_file_open_fn video_opener()
{
    static QString loaded_path;
    static video_file_open_fn open = nullptr;
    const QString path = module_override().isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() +
                                                           QLatin1Char('/') + QLatin1String(video_module_name)
                                                     : module_override();
    if (open && path == loaded_path)
        return open;
    QLibrary module(path); // a loaded library stays loaded when its QLibrary goes
    open = reinterpret_cast<video_file_open_fn>(module.resolve(video_open_symbol));
    loaded_path = path;
    if (!open)
        zk::sys::debug_output("video writer error: " + module.errorString().toStdString());
    return open;
}

} // namespace

void set_video_module_for_test(const QString& path) { module_override() = path; }

c_video_writer::c_video_writer(c_pic* p) : pic(p)
{
    if (!pic)
        return;
    const int width = pic->width(), height = pic->height();
    QString name = japanese_text() ? ask_file_name(QStringLiteral("動画を保存"), QStringLiteral("動画 (*.avi)"))
                                   : ask_file_name(QStringLiteral("save movie"), QStringLiteral("movies (*.avi)"));
    if (name.isEmpty())
        return;
    // OpenCV picks the container by the extension.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".avi");
    m_name = name;
    const std::string target = QFile::encodeName(name).toStdString();
    std::string recording;
    const int fd = zk::sys::create_temp_beside(target, 0644, recording, ".avi");
    if (fd < 0) {
        zk::sys::debug_output("video writer error: " + target + ": " + zk::sys::error_text(errno));
        m_open_failed = true;
        return;
    }
    zk::sys::close_fd(fd);
    char why[256] = {};
    const video_file_open_fn open = video_opener();
    std::unique_ptr<video_file> w(open ? open(recording.c_str(), width, height, frames_per_second, why, sizeof why)
                                       : nullptr);
    if (!w) {
        zk::sys::remove_file(recording);
        zk::sys::debug_output("video writer error: " + target + (why[0] ? std::string(": ") + why : std::string()));
        m_open_failed = true;
        return;
    }
    m_recording_path = recording;
    m_width = width;
    m_height = height;
    writer = std::move(w);
    ++g_recording;
}

c_video_writer::~c_video_writer()
{
    if (!writer)
        return;
    // The writer reports no failed write: the finished file must read back with
    // every frame (its index is written last, so a short file fails this).
    const bool whole = writer->finish(m_frames_written);
    writer.reset();
    --g_recording;
    finish(whole);
}

void c_video_writer::finish(bool whole)
{
    const std::string target = QFile::encodeName(m_name).toStdString();
    if (whole && zk::sys::rename_path(m_recording_path, target)) {
        zk::sys::sync_folder_of(target);
        return;
    }
    zk::sys::debug_output("video writer error: " + target +
                          (whole ? ": " + zk::sys::error_text(errno) : std::string(": the video is incomplete")));
    zk::sys::remove_file(m_recording_path);
}

void c_video_writer::write_frame()
{
    if (!pic || !writer)
        return;
    // The picture's pixels of the display image, without its frame, top row first;
    // a display image that no longer holds the frame's size repeats the last frame.
    zk::c_dib24* dib = pic_display_image(pic);
    if (dib && dib->width() >= m_width + 1 && dib->height() >= m_height + 1)
        writer->write_frame(dib->pixel(1, 1), -std::ptrdiff_t(dib->stride()));
    else
        writer->write_frame(nullptr, 0);
    ++m_frames_written;
}
