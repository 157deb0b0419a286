// The colour manager: the main colour (index 0) and the sub colour (index 1),
// each kept as RGB and HSV, which of them is active, the transparent-colour flag
// and the colour link, which moves the inactive colour along with every change
// of the active one at fixed HSV distances. Views of the colours derive from
// c_color_ui and hear of every change, in registration order.
//
// Every change of a colour switches the transparent colour off: observers hear
// the colour first, then transparent_changed when it was on.
#pragma once

#include "base/color.h"
#include "base/ptrvector.h"
#include "base/types.h"

class c_color_mgr;

class c_color_ui {
public:
    // Registers with the application's colour manager (nothing without one).
    c_color_ui();
    virtual ~c_color_ui();
    c_color_ui(const c_color_ui&) = delete;
    c_color_ui& operator=(const c_color_ui&) = delete;

    virtual void color_changed(color_entry colour, int index);
    virtual void active_changed(color_entry colour, int index);
    virtual void transparent_changed();
};

class c_color_mgr {
public:
    c_color_mgr();
    virtual ~c_color_mgr();
    c_color_mgr(const c_color_mgr&) = delete;
    c_color_mgr& operator=(const c_color_mgr&) = delete;

    void set_active_hsv(hsv h);
    void set_active_rgb(rgb24 c);
    void set_inactive_hsv(hsv h);
    void set_inactive_rgb(rgb24 c);
    void set_active_entry(const color_entry& c);
    void set_inactive_entry(const color_entry& c);

    color_entry active_entry() const { return colors[active]; }
    rgb24 rgb_at(int index) const;
    hsv active_hsv() const { return colors[active].hsv_value; }
    hsv inactive_hsv() const { return colors[1 - active].hsv_value; }
    rgb24 active_rgb() const { return colors[active].rgb; }
    rgb24 inactive_rgb() const { return colors[1 - active].rgb; }

    // Index 0 or 1; anything else is ignored.
    void set_active(int index);
    void set_transparent(bool on);
    void set_link(bool on);
    hsv linked_hsv(hsv a, hsv o) const;
    void notify(int index);

    void add_ui(c_color_ui* ui);
    void remove_ui(c_color_ui* ui);
    int observer_count() const { return observers.size(); }

    int active_index() const { return active; }
    bool is_transparent() const { return transparent; }
    bool is_linked() const { return link; }

    // The colour commands flip the three channel switches directly.
    bool hue_link = true;
    bool saturation_link = true;
    bool value_link = true;

private:
    int inactive_index() const { return 1 - active; }
    void store_active_then_link();

    zk::ptrvector<c_color_ui> observers;
    color_entry colors[2];
    int active = 0;
    bool transparent = false;
    bool link = false;
    int hue_offset = 0;
    int saturation_offset = 0;
    int value_offset = 0;
};

// Free functions over the application's colour manager.
void color_mgr_add_ui(c_color_ui* ui);
void color_mgr_remove_ui(c_color_ui* ui);
void color_mgr_set_active_hsv(hsv h);
void color_mgr_set_active_rgb(rgb24 c);
hsv color_mgr_active_hsv();
rgb24 color_mgr_active_rgb();
// The two commands below do nothing without a colour manager.
void color_mgr_toggle_active();
void color_mgr_reset_default();
