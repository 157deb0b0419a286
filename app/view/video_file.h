#pragma once
// The video file behind the recorder, made by a module of its own (zk_video.so
// beside the programs) that the recorder loads the first time a recording starts,
// so a program that never records never loads the video library.
//
// The module exports one C function, zk_video_file_open (video_file_open_fn): it
// makes the (empty) file at `path` as MJPG in AVI with the given size and rate, or
// returns null and puts the reason into `why` (at most why_size bytes, ended by 0).
#include <cstddef>
#include <cstdint>

class video_file {
public:
    virtual ~video_file() = default;
    // Appends one frame of B, G, R pixels, top row first; row r starts at
    // top_row + r * row_step (row_step may be negative). A null top_row writes
    // the last frame again (a blank one at first).
    virtual void write_frame(const uint8_t* top_row, std::ptrdiff_t row_step) = 0;
    // Ends the file and reads it back: true when it holds exactly `frames` frames.
    virtual bool finish(int frames) = 0;
};

extern "C" {
using video_file_open_fn = video_file* (*)(const char* path, int width, int height, double fps, char* why,
                                           std::size_t why_size);
}

// The module's file name and the name of its one function.
inline constexpr char video_module_name[] = "zk_video.so";
inline constexpr char video_open_symbol[] = "zk_video_file_open";
