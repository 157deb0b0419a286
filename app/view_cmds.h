#pragma once
// What the view commands do to the current view: the picture view's transform
// operations and the canvas view's zoom steps over the application model's zoom
// list. The canvas view implements this interface; a current view that does not
// leaves every view command disabled.
#include "base/types.h"

class c_view_cmd_target {
public:
    virtual ~c_view_cmd_target() = default;

    virtual double zoom() const = 0;
    virtual void set_zoom(double z) = 0;
    virtual double angle() const = 0;
    virtual void set_angle(double a) = 0;
    virtual bool flip_h() const = 0;
    virtual bool flip_v() const = 0;
    virtual void set_flip_h(bool on) = 0;
    virtual void set_flip_v(bool on) = 0;
    virtual void fit() = 0;
    virtual void fit_upright() = 0;
    virtual bool is_fitted() const = 0;
    virtual bool is_fitted_upright() const = 0;
    // The mouse cursor in client coordinates.
    virtual point2d cursor_pos() const = 0;

    virtual void zoom_in() = 0;
    virtual void zoom_out() = 0;
    virtual void zoom_in_at(double x, double y) = 0;
    virtual void zoom_out_at(double x, double y) = 0;
    virtual double min_zoom() const = 0;
    virtual double max_zoom() const = 0;
};
