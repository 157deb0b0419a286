// The brush engine: turns the pen events of one picture into dabs on that
// picture's 16-bit paper.
//
// Every paint engine owns exactly one c_brush_engine and drives it with
// begin_stroke / end_stroke, pen_down / pen_move / pen_up and explicit curve
// segments (the line tool). The engine smooths pen samples into cubic curves,
// flattens curves into short segments, spaces dabs along each segment with size,
// opacity and colour taken from pressure, and lays each dab: jitter, rotation,
// tip, coverage (opacity, texture, selection mask, hard edges), the span walk
// with its kernels, colour pick-up and blur.
//
// What the engine needs of its paint engine and picture is the narrow interface
// c_brush_host below; the paint engine implements it (or hands an adapter) and
// passes itself to the constructor.
//
// Determinism: the same sequence of calls on an engine with the same history
// gives the same pixels on every client. Random numbers come from the fixed table
// of brush_engine_random.h through an index carried from stroke to stroke; no
// clock is read. The distance accumulator, spin, random index, current colour and
// alpha-mix target survive from stroke to stroke.
//
// Hostile input (every value may come from another user's paint commands):
// - the engine works on brush_param_sanitized() of the active tool's record;
// - pressure is clamped to 0..4096 and non-finite positions are dropped at every
//   entry point;
// - a segment whose box (widened by the farthest a dab can reach from its walk
//   point) misses the paper is skipped, and a segment reaching far beyond the
//   paper is clipped to that widened box first, so a position near ±2³¹ costs no
//   more than a stroke across the picture;
// - curve flattening culls every half that lies off the picture;
// - a dab whose square misses the paper is dropped after its random draws (the
//   picture is unchanged either way, and the draw count stays the same);
// - tips, coverage and span kernels are checked against their buffers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "base/types.h"
#include "paint/brush_engine_random.h"
#include "paint/brush_param.h"
#include "paint/brush_span.h"
#include "paint/brush_tip.h"
#include "paint/pressure_table.h"

class c_brush_mgr;
class c_brush_bitmap_source;
class c_texture_bitmap;

// What the brush engine needs of its paint engine and picture.
class c_brush_host {
public:
    virtual ~c_brush_host() = default;

    // The picture's size.
    virtual int pic_width() const = 0;
    virtual int pic_height() const = 0;
    // The paper's size: the picture's tile grid in pixels (tiles × 64).
    virtual int paper_width() const = 0;
    virtual int paper_height() const = 0;
    // Makes every tile the rectangle touches ready for painting.
    virtual bool prepare_rect(int x, int y, int w, int h) = 0;
    // The paper's 16-bit pixel (blue, green, red, alpha) at (x, y), for
    // 0 ≤ x < paper width and 0 ≤ y < paper height; a host may also answer the
    // one-pixel margin around it (which the blur reads as an empty pixel when
    // it does not); null while there is no paper. Within one 64 × 64 tile of
    // the grid the pixels of a row follow each other (four words each) and rows
    // lie paper_stride() apart; a run that crosses a tile edge is asked for again.
    virtual uint16_t* paper_pixel(int x, int y) = 0;
    // The paper's pixel at (x, y) as the colour pick-up reads it, copied to out
    // (blue, green, red, alpha); false when there is none. By default the paper
    // itself; a host whose paper may hold leftovers of earlier strokes outside
    // the tiles the open stroke has loaded answers for those what a load would.
    virtual bool sample_pixel(int x, int y, uint16_t* out);
    // Distance between paper rows within a tile in 16-bit units.
    virtual int paper_stride() const = 0;
    // The selection mask's 8-bit pixels from (x, y) to the end of that 64 x 64
    // tile's row, for 0 ≤ x < paper width and 0 ≤ y < paper height; a run that
    // crosses a tile edge is asked for again. mask_pixel writes (during a
    // selection stroke; null otherwise), mask_row reads (null outside).
    virtual uint8_t* mask_pixel(int x, int y) = 0;
    virtual const uint8_t* mask_row(int x, int y) = 0;
    // The paper-alpha work plane's 16-bit value at (x, y) (two bytes a pixel:
    // inner, outer), valid over the paper's size and contiguous like the paper
    // (within a tile); null when there is none.
    virtual uint16_t* paper_alpha_pixel(int x, int y) = 0;
    // A paint undo record / a selection undo record is pending (a stroke is open).
    virtual bool is_painting_layer() const = 0;
    virtual bool is_painting_selection() const = 0;
    // The active tool.
    virtual int active_tool_kind() const = 0;
    virtual const c_brush_param& active_tool_param() const = 0;
    // The paint engine's colours and transparent-colour flag.
    virtual rgb24 fore_color() const = 0;
    virtual rgb24 back_color() const = 0;
    virtual bool transparent_color() const = 0;
    // The picture's selection flag (c_pic::data_flag).
    virtual int selection_flag() const = 0;
    virtual void set_selection_flag(int flag) = 0;
    // The picture's display refresh (which also stores the paper back).
    virtual void refresh_display() = 0;
    // The brush manager that resolves tip and texture names; the application
    // model's by default, none without one.
    virtual c_brush_mgr* brush_mgr();
};

// One pen or curve sample.
struct brush_sample {
    double x = 0;
    double y = 0;
    double p = 0;
    double t = 0;
};

// A recorder of the path the engine draws along: it receives the start of each
// flattened piece of a curve (position, pressure, time) that lies more than 3
// pixels from the last point it took. The client attaches none; the slot is
// for tools that want the drawn path as points.
class c_brush_path_recorder {
public:
    virtual ~c_brush_path_recorder() = default;

    void add(const brush_sample& s) { m_points.push_back(s); }
    const std::vector<brush_sample>& points() const { return m_points; }

private:
    std::vector<brush_sample> m_points;
};

class c_brush_engine_ {
public:
    explicit c_brush_engine_(c_brush_host* host);
    virtual ~c_brush_engine_();

    virtual void begin_stroke();
    virtual void end_stroke();
    virtual void prepare() {}
    virtual void prepare_color() {}
    virtual void select_kernel() {}
    virtual bool is_border_kernel() const = 0;
    virtual void dab(double x, double y, double r, const uint16_t* color, bool selection, bool border) = 0;
    virtual void dab_mask(double x, double y, double r, const uint16_t* color, bool selection, bool border) = 0;
    // A straight segment; false when it was skipped (nothing prepared, no dab).
    virtual bool stroke_segment(double x0, double y0, double p0, double x1, double y1, double p1, double t0, double t1);
    // An explicit cubic (control points in picture pixels) with pressures at both ends.
    virtual void curve_segment(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                               double p0, double p1);
    virtual void pen_down(double x, double y, double pressure, double time);
    virtual void pen_move(double x, double y, double pressure, double time);
    virtual void pen_up(double x, double y, double pressure, double time);
    virtual void sample_color(int, int) {}
    virtual void blur(int left, int top) = 0;

    // The stroke-ended flag (set by end_stroke and the paint engine's set_pen_up).
    void set_pen_up() { m_stroke_ended = true; }
    bool is_pen_up() const { return m_stroke_ended; }

    // State that survives from stroke to stroke (tests and replays read it).
    double distance_accumulator() const { return m_accumulator; }
    c_brush_random& random() { return m_random; }
    const c_brush_param& brush() const { return m_brush; }
    const pressure_table& table(int i) const { return m_tables[size_t(i)]; }
    c_brush_bitmap_factory& factory() { return m_factory; }
    c_brush_data& data() { return m_data; }
    const alpha_mix_state& alpha_mix() const { return m_mix; }
    double stroke_direction() const { return m_direction; }

    // The current colour and the back colour (blue, green, red; full scale 0xFF00).
    const uint16_t* current_color() const { return m_current; }
    const uint16_t* back_color16() const { return m_back16; }

    // The pen azimuth in tenths of a degree (rotation mode 4); 0 unless set.
    // Nothing in the client sets it: the paint commands that every other client
    // replays carry no azimuth, so a local azimuth would make the painter's
    // picture differ from everyone else's copy of it.
    void set_azimuth(int tenths) { m_azimuth = tenths; }

    // The path recorder slot (none by default; not owned).
    void set_path_recorder(c_brush_path_recorder* recorder) { m_recorder = recorder; }
    c_brush_path_recorder* path_recorder() const { return m_recorder; }

protected:
    // Empty hooks that see the pen events before the work.
    virtual void on_pen_down(double, double, double, double) {}
    virtual void on_pen_move(double, double, double, double) {}
    virtual void on_pen_up(double, double, double, double) {}

    void update_pressure_tables();
    double dab_radius(double half, double p) const;
    void place_dabs(double x0, double y0, double p0, double x1, double y1, double p1);
    void dab_at(double x, double y, double p);
    void lay_lattice(double x, double y, double r, const uint16_t* color);
    void lay_symmetric(double x, double y, double r, const uint16_t* color);
    void lay_border(double x, double y, double r, const uint16_t* color);
    void curve_step(const brush_sample& s3);
    void flatten(const point2d q[4], double p0, double p1, double t0, double t1, int depth);
    // How far from its walk point a dab of half size `half` can reach.
    double dab_reach(double half) const;

    c_brush_host* m_host;
    c_brush_param m_brush;            // the stroke's sanitised copy
    int m_prepared[4] = {0, 0, 0, 0}; // left, top, right, bottom
    double m_dab_opacity = 255;
    double m_direction = 0;
    double m_accumulator = 0;
    double m_pressure = 0;
    // single-pixel lines
    bool m_first_dab = true;
    point2d m_prev_pixel;
    point2d m_pending_pixel;
    double m_prev_radius = 0;
    double m_pending_radius = 0;
    // curve smoothing
    int m_count = 0;
    point2d m_p[3];
    double m_start_pressure = 0;
    double m_time1 = 0;
    double m_time2 = 0;
    bool m_interpolate = true;
    brush_sample m_sample;
    // symmetry (nothing changes these)
    int m_rot_count = 1;
    bool m_mirror = false;
    point2d m_rot_center;
    point2d m_mirror_center;
    double m_mirror_angle = 0;
    // spin
    double m_spin = 0;
    double m_last_rot_point = 0;
    int m_azimuth = 0;
    c_brush_path_recorder* m_recorder = nullptr;

    c_brush_bitmap_factory m_factory;
    c_brush_data m_data;
    c_brush_bitmap_source* m_source = nullptr;
    alpha_mix_state m_mix;
    std::array<pressure_table, 5> m_tables{};
    std::array<QString, 5> m_table_texts;
    std::array<c_prs_table_cache_list, 5> m_table_caches;
    bool m_stroke_ended = false;
    c_brush_random m_random;
    uint16_t m_current[3] = {0, 0, 0}; // blue, green, red
    uint16_t m_back16[3] = {0, 0, 0};
};

class c_brush_engine : public c_brush_engine_ {
public:
    explicit c_brush_engine(c_brush_host* host);
    ~c_brush_engine() override;

    void begin_stroke() override;
    void prepare() override;
    void prepare_color() override;
    void select_kernel() override;
    bool is_border_kernel() const override { return m_kernel == blend_span_border; }
    void dab(double x, double y, double r, const uint16_t* color, bool selection, bool border) override;
    void dab_mask(double x, double y, double r, const uint16_t* color, bool selection, bool border) override;
    void sample_color(int x, int y) override;
    void blur(int left, int top) override;

    span_kernel kernel() const { return m_kernel; }
    // The kernel a blend-mode text selects (either language; any other text: normal).
    static span_kernel kernel_for_blend_mode(const QString& name) { return ::kernel_for_blend_mode(name); }
    bool is_paint_kernel() const { return m_paint_kernel; }

    // Fills the coverage plane for one dab.
    void make_coverage(const c_brush_bitmap& tip, int left, int top, int opacity, bool use_mask);

private:
    void render_dab(double x, double y, double r, const uint16_t* color, bool selection, bool border,
                    span_kernel explicit_kernel);
    void span_walk(int left, int top, int n, const uint16_t* color, bool selection, bool border,
                   span_kernel explicit_kernel);
    // The stroke's kernels on one span (within one tile of the paper).
    void run_kernels(brush_span& s, bool selection, int e, span_kernel explicit_kernel);

    rgb24 m_last_fore;
    bool m_have_fore = false;
    span_kernel m_kernel = blend_span_normal;
    bool m_paint_kernel = true;
    bool m_first_sample = true;
    c_texture_bitmap* m_texture = nullptr;
};
