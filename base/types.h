#pragma once
// Small value records shared across the program (points, colours, integer pairs,
// rectangles) and the process-wide key-state record. They are copied by value,
// have no virtual operations and own nothing.
#include <cmath>
#include <cstdint>
#include <string_view>

struct point2d {
    double x = 0.0;
    double y = 0.0;
    point2d() = default;
    point2d(double x_, double y_) : x(x_), y(y_) {}
    void set(double x_, double y_)
    {
        x = x_;
        y = y_;
    }
    bool operator==(const point2d&) const = default;
};

// Three bytes in the order given to the constructor (red, green, blue for colours).
struct rgb24 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    rgb24() = default;
    rgb24(uint8_t r_, uint8_t g_, uint8_t b_) : r(r_), g(g_), b(b_) {}
    // Byte 0 in the low 8 bits, byte 1 shifted by 8, byte 2 by 16.
    uint32_t packed() const { return r | (uint32_t(g) << 8) | (uint32_t(b) << 16); }
    static rgb24 from_packed(uint32_t v) { return rgb24(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)); }
    bool operator==(const rgb24&) const = default;
};
static_assert(sizeof(rgb24) == 3);

struct rgb16 {
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;
    rgb16() = default;
    rgb16(uint16_t r_, uint16_t g_, uint16_t b_) : r(r_), g(g_), b(b_) {}
    bool operator==(const rgb16&) const = default;
};
static_assert(sizeof(rgb16) == 6);

// Hue in degrees 0..359, saturation and value 0..255.
struct hsv {
    int32_t h = 0;
    uint8_t s = 0;
    uint8_t v = 0;
    hsv() = default;
    hsv(int32_t h_, uint8_t s_, uint8_t v_) : h(h_), s(s_), v(v_) {}
    bool operator==(const hsv&) const = default;
};

struct int_pair {
    int32_t x = 0; // or width
    int32_t y = 0; // or height
    int_pair() = default;
    int_pair(int32_t first, int32_t second) : x(first), y(second) {}
    bool operator==(const int_pair&) const = default;
};

inline double point_distance(double x1, double y1, double x2, double y2)
{
    double dx = x2 - x1;
    double dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

namespace zk {

// Rectangle with exclusive right and bottom edges.
struct TRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    TRect() = default;
    TRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    void offset(int32_t dx, int32_t dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    bool operator==(const TRect&) const = default;
};

// Two 32-bit values as one 64-bit value, the first in the low half.
inline uint64_t pack_pair(int32_t first, int32_t second)
{
    return uint64_t(uint32_t(first)) | (uint64_t(uint32_t(second)) << 32);
}

// The keys held as the native canvas windows last saw them. One process-wide
// instance, key_state::current(), all false at start-up; written and read on the
// GUI thread only. The window layer feeds it through on_key_down/on_key_up with the
// modifier state of the moment (shift/ctrl/alt held or not) and which of the three
// tracked plain keys the event is.
struct key_state {
    enum key { other, space, no_convert, convert };

    bool alt = false;
    bool shift = false;
    bool ctrl = false;
    bool space_key = false;
    bool no_convert_key = false;
    bool convert_key = false;
    bool spare = false;

    static key_state& current();

    // Key going down: a modifier reported held becomes true (one not held keeps its
    // value); the tracked key of the event becomes true.
    void on_key_down(key k, bool shift_held, bool ctrl_held, bool alt_held);
    // Key going up: the modifiers take the state reported now; the tracked key of
    // the event becomes false.
    void on_key_up(key k, bool shift_held, bool ctrl_held, bool alt_held);
    void clear() { *this = key_state(); }

    // True when the held keys are exactly those named in the text: every flag is
    // compared with whether the text contains its name ("alt", "shift", "ctrl",
    // "space", "muhenkan", "henkan_", "katakana" for the spare flag).
    bool matches(std::string_view text) const;
};
static_assert(sizeof(key_state) == 7);

} // namespace zk
