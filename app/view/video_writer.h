#pragma once
// The video recorder: records a picture's display image (what the user sees, in
// the chat client the composition of all users' pictures) as an AVI video, one
// frame each time the replay asks for one. At construction it asks for a file name
// through the dialogs in use (framework/dialogs.h); a cancelled dialog, or a writer that cannot be
// opened (open_failed, which the caller tells the user), leaves the recorder
// without a writer, and write_frame then does nothing. The codec is fixed (MJPG
// in AVI at 15 frames a second); a name without an extension gets ".avi".
//
// The video is recorded under a short temporary name beside the chosen one and
// moved onto it when the recorder ends, only when the finished file reads back
// with every frame written: a full disk leaves the old file as it was (traced), and
// a link at the chosen name is replaced, never written through.
//
// The writer lives in the video module (zk_video.so from app/video/, behind the
// interface app/view/video_file.h), loaded the first time a recorder opens a file;
// a module that cannot be loaded is a writer that cannot be opened. The module
// stays loaded until the program ends.
//
// g_recording counts the live recorders that hold an open writer. Nothing in the
// programs reads it; the tests check it.
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/view/video_file.h"

class c_pic;

extern int g_recording;

// Loads the video module from `path` instead of the program folder (tests); an
// empty path restores the program folder's.
void set_video_module_for_test(const QString& path);

class c_video_writer {
public:
    explicit c_video_writer(c_pic* pic);
    virtual ~c_video_writer();
    c_video_writer(const c_video_writer&) = delete;
    c_video_writer& operator=(const c_video_writer&) = delete;

    void write_frame();
    bool recording() const { return writer != nullptr; }
    // A file was chosen but no video could be opened in it.
    bool open_failed() const { return m_open_failed; }
    // The name of the file chosen (".avi" added when there was no extension).
    const QString& file_name() const { return m_name; }

    c_pic* pic = nullptr;
    std::unique_ptr<video_file> writer;

private:
    void finish(bool whole);

    QString m_name;
    std::string m_recording_path;  // the temporary file the writer fills
    int m_width = 0, m_height = 0; // the frame's size, the picture's when recording began
    int m_frames_written = 0;
    bool m_open_failed = false;
};
