#pragma once
// What the end-to-end tests read off a screenshot of a whole program window: the
// tools the first-start layout must show (colour wheel, the brush size and
// opacity sliders, the brush list, the layer list's room for rows) and a thin
// painted line's profile. Everything is found from the picture itself, by the
// colours the controls draw with, never at fixed points: the left dock column
// lies in the left third of the window, the right one in its last 250 pixels.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <vector>

namespace zk_e2e {

// The colours the controls draw with.
inline constexpr QRgb white = 0xFFFFFFFFu;
inline constexpr QRgb slider_ground = 0xFFE6E6E6u;  // (230, 230, 230)
inline constexpr QRgb slider_bar = 0xFFB4B4FFu;     // (180, 180, 255), most parameters
inline constexpr QRgb opacity_bar = 0xFFDCB4B4u;    // (220, 180, 180), the brush opacity
inline constexpr QRgb outside_grey = 0xFF969696u;   // (150, 150, 150), around the picture
// A square picture's layer row: a 40-pixel thumbnail and its margin.
inline constexpr int square_layer_row = 44;

inline bool same(QRgb a, QRgb b) { return (a & 0xFFFFFFu) == (b & 0xFFFFFFu); }
inline int darkness(QRgb p) { return 255 - std::max({qRed(p), qGreen(p), qBlue(p)}); }

// A run of rows [from, from + len) of column x.
struct run {
    int from = -1;
    int len = 0;
    int end() const { return from + len; }
};

// The runs of rows of column x in [y0, y1) where pred holds, at least min_len long.
inline std::vector<run> runs_down(const QImage& img, int x, int y0, int y1, const std::function<bool(QRgb)>& pred,
                                  int min_len = 1)
{
    std::vector<run> out;
    run r;
    for (int y = std::max(y0, 0); y <= std::min(y1, img.height()); ++y) {
        const bool on = y < std::min(y1, img.height()) && x >= 0 && x < img.width() && pred(img.pixel(x, y));
        if (on) {
            if (r.from < 0)
                r = run{y, 0};
            ++r.len;
        } else if (r.from >= 0) {
            if (r.len >= min_len)
                out.push_back(r);
            r = run{};
        }
    }
    return out;
}

// The middle of the right dock column.
inline int right_column_x(const QImage& img) { return img.width() - 125; }

// The colour wheel in the left column: saturated pixels of all six hue sectors
// over an area at least `side` pixels wide and high.
inline bool shows_colour_wheel(const QImage& img, int side)
{
    int sectors[6] = {};
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width() / 3; ++x) {
            const QColor c(img.pixel(x, y));
            if (c.hsvSaturation() < 200 || c.value() < 200)
                continue;
            ++sectors[std::clamp(c.hsvHue() / 60, 0, 5)];
            box |= QRect(x, y, 1, 1);
        }
    return std::all_of(std::begin(sectors), std::end(sectors), [](int n) { return n >= 50; }) &&
           box.width() >= side && box.height() >= side;
}

// The brush opacity slider (its own bar colour) in the left column: its bar's
// rows and the slider's left end; from.y < 0 when it does not show.
struct brush_sliders {
    run opacity;          // rows of the opacity slider
    run size;             // rows of the size slider just above it
    int left = -1;        // the sliders' left end
};
inline brush_sliders find_brush_sliders(const QImage& img)
{
    brush_sliders s;
    for (int x = 0; x < img.width() / 3 && s.left < 0; ++x)
        for (const run& r : runs_down(img, x, 0, img.height(), [](QRgb p) { return same(p, opacity_bar); }, 8))
            if (s.left < 0)
                s.left = x, s.opacity = r;
    if (s.left < 0)
        return s;
    // Above it the size slider: a row of slider ground across the middle of the slider.
    auto ground_row = [&](int y) {
        int n = 0;
        for (int x = s.left + 60; x < s.left + 150; ++x)
            n += same(img.pixel(x, y), slider_ground);
        return n >= 80;
    };
    const int scan_top = std::max(s.opacity.from - 3 * s.opacity.len, 0);
    for (int y = s.opacity.from - 2; y >= scan_top; --y) {
        if (ground_row(y)) {
            if (s.size.from < 0)
                s.size = run{y, 0};
            s.size.from = y;
            ++s.size.len;
        } else if (s.size.from >= 0) {
            break;
        }
    }
    return s;
}

// Text lines (rows with dark pixels, grouped) in rows [y0, y1) across
// [x0, x1).
inline int text_lines(const QImage& img, int x0, int x1, int y0, int y1)
{
    int lines = 0;
    bool in_line = false;
    for (int y = y0; y < y1; ++y) {
        bool dark = false;
        for (int x = std::max(x0, 0); x < std::min(x1, img.width()) && !dark; ++x)
            dark = darkness(img.pixel(x, y)) > 155;
        if (dark && !in_line)
            ++lines;
        in_line = dark;
    }
    return lines;
}

// The brush list in the right column: a white list with at least `lines` lines
// of text showing.
inline bool shows_brush_list(const QImage& img, int lines)
{
    // Rows mostly white across the column, its text lines included.
    const int x = right_column_x(img);
    auto list_row = [&](int y) {
        int n = 0;
        for (int i = x - 100; i < x + 100; ++i)
            n += same(img.pixel(i, y), white);
        return n >= 100;
    };
    int from = -1;
    for (int y = 0; y <= img.height(); ++y) {
        if (y < img.height() && list_row(y)) {
            if (from < 0)
                from = y;
        } else if (from >= 0) {
            if (y - from >= 60 && text_lines(img, x - 110, x + 100, from, y) >= lines)
                return true;
            from = -1;
        }
    }
    return false;
}

// The layer opacity slider: in the right column, a bar at 100 % across the
// column's width. from < 0 when it does not show.
inline run find_layer_opacity(const QImage& img)
{
    const int x = right_column_x(img);
    for (const run& r : runs_down(img, x, 0, img.height(), [](QRgb p) { return same(p, slider_bar); }, 8)) {
        // Across the column, but for the slider's texts.
        int n = 0;
        for (int i = x - 100; i < x + 100; ++i)
            n += same(img.pixel(i, r.from + 1), slider_bar);
        if (n >= 160)
            return r;
    }
    return run{};
}

// The height inside the layer list's frame (below the layer opacity slider); 0
// when it does not show.
inline int layer_list_height(const QImage& img)
{
    const run bar = find_layer_opacity(img);
    if (bar.from < 0)
        return 0;
    const int x = right_column_x(img);
    auto frame = [](QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) <= 0xC0; };
    const std::vector<run> lines = runs_down(img, x, bar.end(), img.height(), frame);
    if (lines.empty())
        return 0;
    const int top = lines.front().end();
    const int bottom = lines.size() > 1 ? lines[1].from : img.height();
    return bottom - top;
}

// What a first-start window must show; the failures, empty when all show.
inline QStringList first_start_failures(const QImage& img)
{
    QStringList out;
    if (!shows_colour_wheel(img, 150))
        out << QStringLiteral("the colour wheel does not show");
    const brush_sliders s = find_brush_sliders(img);
    if (s.left < 0 || s.opacity.len < 12)
        out << QStringLiteral("the brush opacity slider does not show");
    else if (s.size.len < 12)
        out << QStringLiteral("the brush size slider does not show above the opacity slider");
    if (!shows_brush_list(img, 5))
        out << QStringLiteral("no brush list with five lines shows");
    const int list = layer_list_height(img);
    if (list < 5 * square_layer_row)
        out << QStringLiteral("the layer list has room for %1 pixels, less than five rows").arg(list);
    return out;
}

// The red values of column x from the first to the last pixel darker than
// white in [y0, y1): a thin line's profile across it. Empty without one.
inline std::vector<int> column_profile(const QImage& img, int x, int y0, int y1)
{
    std::vector<int> v;
    int first = -1, last = -1;
    for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y)
        if (!same(img.pixel(x, y), white)) {
            if (first < 0)
                first = y;
            last = y;
        }
    if (first < 0)
        return v;
    for (int y = first; y <= last; ++y)
        v.push_back(qRed(img.pixel(x, y)));
    return v;
}

// Pixels of a profile at least half dark: a sharp line's width in device pixels.
inline int dark_width(const std::vector<int>& profile)
{
    return int(std::count_if(profile.begin(), profile.end(), [](int v) { return v < 128; }));
}

} // namespace zk_e2e
