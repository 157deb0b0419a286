#pragma once
// What the end-to-end tests read off a screenshot of a whole program window: the
// tools the first-start layout must show (colour wheel, the brush size and
// opacity sliders, the brush list, the layer list's room for rows) and a thin
// painted line's profile; and the canvas scenario both programs run with them. Everything is found from the picture itself, by the
// colours the controls draw with, never at fixed points: the left dock column
// lies in the left third of the window, the right one in its last 250 pixels.
#include <QImage>
#include <QList>
#include <QSize>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "virtual_display.h"

namespace zk_e2e {

// The colours the controls draw with.
inline constexpr QRgb white = 0xFFFFFFFFu;
inline constexpr QRgb slider_ground = 0xFFE6E6E6u; // (230, 230, 230)
inline constexpr QRgb slider_bar = 0xFFB4B4FFu;    // (180, 180, 255), most parameters
inline constexpr QRgb opacity_bar = 0xFFDCB4B4u;   // (220, 180, 180), the brush opacity
inline constexpr QRgb outside_grey = 0xFF969696u;  // (150, 150, 150), around the picture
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
    return std::all_of(std::begin(sectors), std::end(sectors), [](int n) { return n >= 50; }) && box.width() >= side &&
           box.height() >= side;
}

// The brush opacity slider (its own bar colour) in the left column: its bar's
// rows and the slider's left end; from.y < 0 when it does not show.
struct brush_sliders {
    run opacity;   // rows of the opacity slider
    run size;      // rows of the size slider just above it
    int left = -1; // the sliders' left end
};
inline brush_sliders find_brush_sliders(const QImage& img)
{
    brush_sliders s;
    for (int x = 0; x < img.width() / 3 && s.left < 0; ++x)
        for (const run& r : runs_down(
                 img, x, 0, img.height(), [](QRgb p) { return same(p, opacity_bar); }, 8))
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
    for (const run& r : runs_down(
             img, x, 0, img.height(), [](QRgb p) { return same(p, slider_bar); }, 8)) {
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

// Whether the layer controls take input: the chat program greys them (the
// layer opacity slider with them) while an image tab's own picture is held, its
// history still replaying, and a stroke made then would be refused.
inline bool layer_controls_enabled(const QImage& img) { return find_layer_opacity(img).from >= 0; }

// Of the points every 2 pixels along a polyline, how many have a pixel within 2
// of them that differs between the two pictures: where a stroke along it shows
// (none where the pictures' sizes differ). The number of points goes to *points
// when asked.
inline int changed_along(const QImage& before, const QImage& after, const QList<QPoint>& line, int* points = nullptr)
{
    auto differs_near = [&](QPoint c) {
        for (int y = c.y() - 2; y <= c.y() + 2; ++y)
            for (int x = c.x() - 2; x <= c.x() + 2; ++x)
                if (before.rect().contains(x, y) && !same(before.pixel(x, y), after.pixel(x, y)))
                    return true;
        return false;
    };
    const bool comparable = !before.isNull() && before.size() == after.size();
    int changed = 0, n = 0;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPoint a = line[i - 1], b = line[i];
        const int steps = std::max(1, std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())) / 2);
        for (int k = 0; k < steps; ++k, ++n)
            changed += comparable && differs_near(a + (b - a) * k / steps);
    }
    if (points)
        *points = n;
    return changed;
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

// Where the brush panel is taller than its place (at 1280 x 800): the mouse
// wheel over it scrolls its controls up, so the last ones can be reached. A
// notch down over the brush opacity slider moves it up (or out of view), and a
// notch up brings it back to its row. A screenshot that cannot be taken (the
// window gone) fails the step.
inline ::testing::AssertionResult brush_panel_scrolls(const std::function<void(const QStringList&)>& xdo,
                                                      const std::function<QImage()>& shot)
{
    const QImage first = shot();
    if (first.isNull())
        return ::testing::AssertionFailure() << "no screenshot of the window could be taken";
    const brush_sliders before = find_brush_sliders(first);
    if (before.left < 0)
        return ::testing::AssertionFailure() << "the brush sliders do not show";
    const QString x = QString::number(before.left + 100);
    const QString y = QString::number(before.opacity.from + before.opacity.len / 2);
    // A notch (the pointer stays where the first one put it: xdotool's --sync
    // would wait for a move that does not come), then the sliders as they show
    // until `moved` holds; false when no screenshot could be taken.
    brush_sliders now;
    xdo({"mousemove", "--sync", x, y});
    auto notch = [&](const char* button, const std::function<bool()>& moved) {
        xdo({"click", button});
        bool shown = true;
        zk_test::poll_until(
            [&] {
                const QImage img = shot();
                shown = !img.isNull();
                now = shown ? find_brush_sliders(img) : brush_sliders{};
                return !shown || moved();
            },
            5000);
        return shown;
    };
    if (!notch("5", [&] { return now.left < 0 || now.opacity.from < before.opacity.from; }))
        return ::testing::AssertionFailure() << "after a notch down no screenshot of the window could be taken";
    if (now.left >= 0 && now.opacity.from >= before.opacity.from)
        return ::testing::AssertionFailure() << "a notch down left the brush opacity slider at row "
                                             << now.opacity.from;
    if (!notch("4", [&] { return now.left >= 0 && now.opacity.from == before.opacity.from; }))
        return ::testing::AssertionFailure() << "after a notch up no screenshot of the window could be taken";
    if (now.left < 0 || now.opacity.from != before.opacity.from)
        return ::testing::AssertionFailure() << "a notch up did not bring the brush opacity slider back to row "
                                             << before.opacity.from;
    return ::testing::AssertionSuccess();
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

// ---- Shared by the end-to-end tests of both programs.

// A pause that lets the program settle (not stretched: no deadline).
inline void spin(int ms) { zk_test::settle(ms); }

// The picture shot() gives once it stays the same for still_ms (the program is
// done drawing what it was given), or the last one taken at the deadline.
inline QImage settled_shot(const std::function<QImage()>& shot, int still_ms = 300, int ms = 15000)
{
    QImage last = shot();
    zk_test::poll_until(
        [&] {
            zk_test::settle(still_ms);
            QImage now = shot();
            const bool still = now == last;
            last = std::move(now);
            return still;
        },
        ms);
    return last;
}

// The longest run of white pixels in row y: its first column and its length.
inline std::pair<int, int> longest_white_run(const QImage& img, int y)
{
    int best = 0, best_len = 0, start = 0, len = 0;
    for (int x = 0; x < img.width(); ++x) {
        if (img.pixel(x, y) == qRgb(255, 255, 255)) {
            if (len++ == 0)
                start = x;
            if (len > best_len)
                best = start, best_len = len;
        } else {
            len = 0;
        }
    }
    return {best, best_len};
}

// A thin horizontal line on the canvas, found on a screenshot: the row with the
// most dark pixels between the dock columns, and where it starts.
struct found_line {
    int y = -1;     // its darkest row
    int start = -1; // its first column
};
inline found_line find_line(const QImage& img, int margin)
{
    found_line f;
    int best = 0;
    for (int y = 0; y < img.height(); ++y) {
        int n = 0;
        for (int x = margin; x < img.width() - margin; ++x)
            n += darkness(img.pixel(x, y)) > 100 && !same(img.pixel(x, y), outside_grey);
        if (n > best)
            best = n, f.y = y;
    }
    if (f.y < 0)
        return f;
    // From the canvas's left: past the grey around the picture, on white, then the line.
    bool on_white = false;
    for (int x = margin; x < img.width() - margin; ++x) {
        const QRgb p = img.pixel(x, f.y);
        if (same(p, white))
            on_white = true;
        else if (on_white) {
            f.start = x;
            break;
        }
    }
    return f;
}

// Walking from a white point of the picture by `step`: the first pixel after
// the white is the grey around the picture (a sharp edge), a grey between the
// two followed by that grey (a blended edge), or neither (the canvas ended
// first: no edge on this side).
enum class edge { sharp, blended, none };
inline edge edge_from(const QImage& img, QPoint p, QPoint step)
{
    while (img.rect().contains(p) && same(img.pixel(p), white))
        p += step;
    if (!img.rect().contains(p))
        return edge::none;
    if (same(img.pixel(p), outside_grey))
        return edge::sharp;
    const QRgb c = img.pixel(p);
    const bool between = qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 150 && qRed(c) < 255;
    return between && img.rect().contains(p + step) && same(img.pixel(p + step), outside_grey) ? edge::blended
                                                                                               : edge::none;
}

// The picture's edges seen from a white point of it, left, right, up and down:
// none blended, at least one sharp.
inline bool edges_sharp(const QImage& img, QPoint inside)
{
    int sharp = 0;
    for (const QPoint step : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
        const edge e = edge_from(img, inside, step);
        if (e == edge::blended)
            return false;
        sharp += e == edge::sharp;
    }
    return sharp >= 1;
}

// What a scenario does with the program under test: xdotool commands, the
// window as it shows, and a new window size (false when it did not hold).
struct program_driver {
    std::function<void(const QStringList&)> xdo;
    std::function<QImage()> shot;
    std::function<bool(QSize)> resize;
};

// Keypad 1, the view menu's "Num+1", sets the zoom back to 100 %: on a fresh
// image shown whole (its white area across the window's middle row being
// `picture`), PageDown zooms the view out, then keypad 1 (xdotool turns NumLock
// on for it) shows the picture at its full width again.
inline void check_keypad_zoom_100(const program_driver& d, std::pair<int, int> picture, int row)
{
    auto num = [](int v) { return QString::number(v); };
    auto shown_width = [&] { return longest_white_run(d.shot(), row).second; };
    // The pointer coming over the canvas gives it the keyboard (the program
    // takes the pointer's coming before the key sent after it).
    const int x = picture.first + picture.second / 2;
    d.xdo({"mousemove", "--sync", num(x - 20), num(row - 20), "mousemove", "--sync", num(x), num(row), "key", "Next"});
    ASSERT_TRUE(zk_test::poll_until([&] { return shown_width() < picture.second * 9 / 10; }, 5000))
        << "PageDown did not zoom out";
    d.xdo({"key", "KP_1"});
    EXPECT_TRUE(zk_test::poll_until([&] { return shown_width() == picture.second; }, 5000))
        << "keypad 1 did not set the zoom to 100 %: the picture shows " << shown_width() << " pixels wide, not "
        << picture.second;
}

// On a fresh image (shown in img, its white area across the window's middle row
// being `picture`) of a window of size `window` at the scale: a one-pixel black
// brush draws a straight line; the layer's blend-mode box is opened and closed
// with Esc; Space held over the canvas opens no list, and a drag with it moves
// the view and leaves the blend mode; after it, after navigator drags and a
// click (when the navigator shows) and after window resizes of both parities,
// the line shows the same device pixels across it and the picture's edges stay
// sharp.
inline void check_space_drag_and_thin_line(const program_driver& d, QImage img, std::pair<int, int> picture, int scale,
                                           QSize window, bool navigator)
{
    auto num = [](int v) { return QString::number(v); };
    const int margin = 260 * scale; // the dock columns
    // A one-pixel black brush: size 1 and opacity 100 typed into the sliders
    // while the button holds them.
    const brush_sliders s = find_brush_sliders(img);
    ASSERT_GE(s.size.len, 8) << "the brush size slider does not show";
    for (const auto& [row, value] : {std::pair{s.size, "1"}, std::pair{s.opacity, "100"}}) {
        d.xdo({"mousemove", "--sync", num(s.left + 4), num(row.from + row.len / 2), "mousedown", "1"});
        d.xdo({"type", "--delay", "40", value});
        d.xdo({"mouseup", "1"});
    }
    // A straight line (Shift) across the picture's middle.
    const int x0 = picture.first + 40, x1 = picture.first + picture.second - 40;
    const int y = img.height() / 2;
    d.xdo({"mousemove",
           "--sync",
           num(x0),
           num(y),
           "keydown",
           "shift",
           "mousedown",
           "1",
           "mousemove",
           num((x0 + x1) / 2),
           num(y),
           "mousemove",
           num(x1),
           num(y),
           "mouseup",
           "1",
           "keyup",
           "shift",
           "mousemove",
           num(x0),
           num(y + 100 * scale)});
    // A loaded machine may take a while to show it (and seconds for each
    // screenshot at scale 2): the screen is read again until the line shows
    // whole, then once more after a pause.
    const auto shot_when = [&](const auto& ok) {
        QImage shown;
        zk_test::poll_until(
            [&] {
                shown = d.shot();
                return ok(shown);
            },
            30000);
        return shown;
    };
    shot_when([&](const QImage& shown) {
        const found_line f = find_line(shown, margin);
        return f.y >= 0 && f.start >= 0;
    });
    img = settled_shot(d.shot);
    const found_line fresh = find_line(img, margin);
    ASSERT_GE(fresh.y, 0) << "no line showed";
    ASSERT_GE(fresh.start, 0);
    const int probe = (x0 + x1) / 2 - fresh.start; // a column of the line, from its start
    const int band = 12 * scale;
    const std::vector<int> profile = column_profile(img, fresh.start + probe, fresh.y - band, fresh.y + band);
    // A one-pixel brush covers one row of the picture, or two where the pen
    // lands between two rows; at zoom 1 each is one device pixel.
    EXPECT_GE(dark_width(profile), 1) << "the fresh view";
    EXPECT_LE(dark_width(profile), 2) << "the fresh view";
    // The picture's edges, seen from a point below the line, left of its start.
    auto edges = [&](const QImage& shown, const found_line& at) {
        return edges_sharp(shown, QPoint(at.start - 10 * scale, at.y + 40 * scale));
    };
    EXPECT_TRUE(edges(img, fresh)) << "the fresh view shows the picture's edges blended";

    // The same line, wherever the view put it: the same pixels across it.
    // The screen once the program is done drawing and the line shows with its
    // fresh pixels again, moved by (dx, dy) when that is known (or after the
    // wait, for the checks to tell what differs).
    const auto settled = [&](std::optional<QPoint> moved = std::nullopt) {
        settled_shot(d.shot);
        return shot_when([&](const QImage& shown) {
            const found_line now = find_line(shown, margin);
            return now.y >= 0 && now.start >= 0 &&
                   (!moved || (now.start == fresh.start + moved->x() && now.y == fresh.y + moved->y())) &&
                   column_profile(shown, now.start + probe, now.y - band, now.y + band) == profile;
        });
    };
    auto line_unchanged = [&](const char* what, const QImage& shown, int dx, int dy, bool known) {
        const found_line now = find_line(shown, margin);
        ASSERT_GE(now.y, 0) << what;
        if (known) {
            EXPECT_EQ(now.y, fresh.y + dy) << what;
            EXPECT_EQ(now.start, fresh.start + dx) << what;
        }
        const std::vector<int> p = column_profile(shown, now.start + probe, now.y - band, now.y + band);
        EXPECT_EQ(p, profile) << what; // the same device pixels, none blended
        EXPECT_TRUE(edges(shown, now)) << what << ": the picture's edges are blended";
    };

    // The blend-mode box, opened with a click and closed with Esc.
    const run bar = find_layer_opacity(img);
    ASSERT_GE(bar.from, 0) << "the layer opacity slider does not show";
    const int bx = right_column_x(img), by = bar.from - bar.len * 2 / 3;
    const QRect box(bx - 100, by - 4 * scale, 190, 8 * scale);
    const QImage box_before = img.copy(box);
    d.xdo({"mousemove", "--sync", num(bx), num(by), "click", "1"});
    ASSERT_TRUE(zk_test::poll_until([&] { return find_layer_opacity(d.shot()).from != bar.from; }, 5000))
        << "the blend-mode list did not open";
    d.xdo({"key", "Escape"});
    ASSERT_TRUE(zk_test::poll_until([&] { return find_layer_opacity(d.shot()).from == bar.from; }, 5000))
        << "the blend-mode list did not close";

    // Space held over the canvas and a drag: the hand tool moves the view.
    const int dx = 60 * scale, dy = 40 * scale;
    const int hx = fresh.start + probe, hy = fresh.y + 120 * scale;
    d.xdo({"mousemove", "--sync", num(hx), num(hy), "keydown", "space"});
    EXPECT_EQ(find_layer_opacity(settled_shot(d.shot)).from, bar.from) << "Space opened the blend-mode list";
    QStringList drag = {"mousedown", "1"};
    for (int i = 1; i <= 6; ++i)
        drag << "sleep"
             << "0.03"
             << "mousemove" << num(hx + dx * i / 6) << num(hy + dy * i / 6);
    drag << "sleep"
         << "0.1"
         << "mouseup"
         << "1"
         << "keyup"
         << "space";
    d.xdo(drag);
    img = settled(QPoint(dx, dy));
    EXPECT_EQ(find_layer_opacity(img).from, bar.from) << "the blend-mode list opened";
    EXPECT_EQ(img.copy(box), box_before) << "the blend mode changed";
    line_unchanged("after Space and a drag", img, dx, dy, true);

    if (navigator) {
        // The navigator: the white area below the brush list in the right column.
        const int nx = right_column_x(img);
        const std::vector<run> whites = runs_down(
            img, nx, 0, bar.from, [](QRgb p) { return same(p, white); }, 40 * scale);
        ASSERT_GE(whites.size(), 2u) << "the navigator does not show";
        const run navi = whites.back();
        // Drags on it both ways (small enough to keep the line in view), and a click.
        const int ny = navi.from + navi.len / 2;
        for (const int side : {1, -2}) {
            d.xdo({"mousemove", "--sync", num(nx), num(ny), "mousedown", "1", "mousemove", num(nx + side * 5 * scale),
                   num(ny + side * 3 * scale), "mouseup", "1"});
            line_unchanged("after a navigator drag", settled(), 0, 0, false);
        }
        d.xdo({"mousemove", "--sync", num(nx), num(ny), "click", "1"});
        line_unchanged("after a navigator click", settled(), 0, 0, false);
    }

    // Window sizes of both parities.
    for (const QSize size :
         {QSize(window.width() - 1, window.height() - 3), QSize(window.width() - 4, window.height() - 2)}) {
        ASSERT_TRUE(d.resize(size));
        line_unchanged("after a window resize", settled(), 0, 0, false);
    }
}

} // namespace zk_e2e
