// Span kernels of the brush engine.
//
// A span kernel applies one row of a dab to the 16-bit paper (or to the 8-bit
// selection mask): it reads the dab's coverage for a run of pixels and changes
// the pixels under it. The brush engine picks one kernel per stroke from the
// tool and the brush's blend-mode name and calls it for every row of every dab.
//
// Units: a paper pixel is four unsigned 16-bit words blue, green, red, alpha.
// Colour channels use the full scale 0xFF00 (a byte times 256); coverage lies
// in 0..0xFF00 (tip value 0..255 times opacity 0..256).
//
// Robustness: the record comes from our own span walk, but the values it
// carries (colours, alpha, parameters) may come from any peer. Every product
// that could leave 32 bits is formed in 64 bits, results are clamped to the
// 16-bit range they are stored in, and a kernel whose pointer it needs is null
// does nothing. None of this changes a result the plain 32-bit formulas give
// when they do not overflow, so replays stay identical everywhere.
#pragma once

#include <cstdint>

#include <QString>

class c_brush_param;

// Alpha-mix state: one per brush engine, zero at construction. a1 and a2 come
// from parameters 49 ("mix a1") and 50 ("mix a2") at stroke start.
struct alpha_mix_state {
    int64_t sum = 0; // sum of the alpha seen by the last dab (64 bits: a 600² dab overflows int)
    int count = 0;
    int target = 0;
    int a1 = 0;
    int a2 = 0;
};

// The argument record of every kernel.
struct brush_span {
    uint16_t* texture_alpha = nullptr;    // texture-alpha row (texture effect 1), else null
    const c_brush_param* brush = nullptr; // the stroke's brush
    const uint16_t* coverage = nullptr;   // coverage of the first pixel
    const uint16_t* color = nullptr;      // three channels blue, green, red
    int color_step = 0;                   // colour advance per pixel in 16-bit words (0: one colour)
    uint16_t* paper = nullptr;            // first paper pixel (four words each)
    uint8_t* mask = nullptr;              // first pixel of the selection mask
    uint8_t* border_work = nullptr;       // border work plane, two bytes a pixel (inner, outer), or null
    int count = 0;
    int x = 0;
    int y = 0;
    // Extra inputs of the side kernels (set by the span walk).
    int border = 140;               // parameter 38 "border" of the stroke's brush, 0..256
    int erase_level = 0;            // pressure table 4 value, 0..4096
    int erase_strength = 256;       // parameter 51 "erase", 0..256
    alpha_mix_state* mix = nullptr; // the engine's alpha-mix state
};

using span_kernel = void (*)(brush_span& s);

// Colour kernels. blend_span_normal works on four pixels at a time where SSE2
// is there; blend_span_normal_plain gives the same bytes a pixel at a time.
void blend_span_normal(brush_span& s);
void blend_span_normal_plain(brush_span& s);
void blend_span_multiply(brush_span& s);
void blend_span_screen(brush_span& s);
void blend_span_add(brush_span& s);
void blend_span_linear_burn(brush_span& s);
void blend_span_hard_light(brush_span& s);
void blend_span_linear_light(brush_span& s);
void blend_span_pin_light(brush_span& s);
void blend_span_overlay(brush_span& s);
void blend_span_darken(brush_span& s);
void blend_span_lighten(brush_span& s);
void blend_span_difference(brush_span& s);
void blend_span_beta(brush_span& s);
void blend_span_border(brush_span& s);
void blend_span_none(brush_span& s);

// Side kernels.
void dab_mask_span(brush_span& s);
void erase_span(brush_span& s);
void erase_by_pressure_span(brush_span& s);
void alpha_mix_span(brush_span& s);
void alpha_mix_step(alpha_mix_state& st);
void texture_alpha_clamp_span(brush_span& s);
void selection_add_span(brush_span& s);
void selection_sub_span(brush_span& s);

// One entry of the blend-mode name table.
struct brush_blend_name {
    const char* english;
    const char* japanese; // UTF-8
    span_kernel kernel;
};

// The fourteen named blend modes in the order they are compared.
const brush_blend_name* brush_blend_names(int* count);

// The kernel a blend-mode text selects: an exact match of either name, else
// blend_span_normal (also for "normal", "通常" and any unknown text).
span_kernel kernel_for_blend_mode(const QString& name);
