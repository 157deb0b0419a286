// The video module: the recorder's file written and read back through OpenCV.
// Loaded at run time (app/view/video_file.h); nothing else links it.
#include "app/view/video_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

namespace {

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

class cv_video_file final : public video_file {
public:
    cv_video_file(std::unique_ptr<cv::VideoWriter> w, std::string path, int width, int height)
        : m_writer(std::move(w)), m_path(std::move(path)), m_frame(height, width, CV_8UC3, cv::Scalar::all(0)),
          m_reader(reader_for(m_writer->getBackendName()))
    {
    }
    ~cv_video_file() override { release(); }

    void write_frame(const uint8_t* top_row, std::ptrdiff_t row_step) override
    {
        if (!m_writer)
            return;
        for (int r = 0; top_row && r < m_frame.rows; ++r)
            std::memcpy(m_frame.ptr(r), top_row + r * row_step, size_t(m_frame.cols) * 3);
        m_writer->write(m_frame);
    }

    bool finish(int frames) override
    {
        release();
        // The writer reports no failed write: the finished file must read back with
        // every frame (its index is written last, so a short file fails this).
        try {
            cv::VideoCapture check(m_path, m_reader);
            return check.isOpened() && int(check.get(cv::CAP_PROP_FRAME_COUNT)) == frames;
        } catch (...) {
            return false;
        }
    }

private:
    void release()
    {
        if (!m_writer)
            return;
        try {
            m_writer->release(); // finishes the file
        } catch (...) {
        }
        m_writer.reset();
    }

    std::unique_ptr<cv::VideoWriter> m_writer;
    std::string m_path;
    cv::Mat m_frame;
    int m_reader;
};

void put_reason(char* why, std::size_t why_size, const std::string& text)
{
    if (why && why_size > 0)
        std::snprintf(why, why_size, "%s", text.c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) video_file*
zk_video_file_open(const char* path, int width, int height, double fps, char* why, std::size_t why_size)
{
    put_reason(why, why_size, "");
    try {
        auto w = std::make_unique<cv::VideoWriter>();
        w->open(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(width, height), true);
        if (!w->isOpened())
            return nullptr;
        return new cv_video_file(std::move(w), path, width, height);
    } catch (const std::exception& e) {
        put_reason(why, why_size, e.what());
        return nullptr;
    }
}
