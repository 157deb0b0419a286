/*
 * Holds the main and sub colours and tells registered views about changes to them. Each setter
 * fills in the other half of a colour entry (RGB from HSV or HSV from RGB) and then calls notify.
 * notify informs every observer and switches the transparent flag off. While the link is on,
 * changing the active colour first recomputes the inactive one from the HSV offsets recorded by
 * set_link. Those offsets are active minus inactive, so set_active negates them whenever the roles
 * swap.
 */
#include "paint/color_mgr.h"

#include "paint/app_services.h"

#include <algorithm>

// ---- observers --------------------------------------------------------------

c_color_ui::c_color_ui() { color_mgr_add_ui(this); }

// Unregisters, so the manager's list keeps no pointer to a destroyed view; with no manager
// present, nothing happens.
c_color_ui::~c_color_ui() { color_mgr_remove_ui(this); }

void c_color_ui::color_changed(color_entry, int) {}

// Forwards to color_changed by default, so a view that overrides only color_changed still redraws
// when the active index switches.
void c_color_ui::active_changed(color_entry colour, int index) { color_changed(colour, index); }

void c_color_ui::transparent_changed() {}

// ---- manager ----------------------------------------------------------------

c_color_mgr::c_color_mgr() = default;

// The observers belong to their views and stay alive.
c_color_mgr::~c_color_mgr() = default;

rgb24 c_color_mgr::rgb_at(int index) const
{
    // Any index other than 0 or 1 gives a default-constructed rgb24.
    if (index < 0 || index > 1)
        return rgb24();
    return colors[index].rgb;
}

void c_color_mgr::store_active_then_link()
{
    // The linked colour is notified first and the active one last, and each notify also clears the
    // transparent flag.
    if (link) {
        color_entry& o = colors[inactive_index()];
        // Example: with hue_offset 30 and an active hue of 10, the inactive hue becomes
        // wrap_hue(-20) = 340.
        o.hsv_value = linked_hsv(colors[active].hsv_value, o.hsv_value);
        o.rgb = zk::hsv_to_rgb(o.hsv_value.h, o.hsv_value.s, o.hsv_value.v);
        notify(inactive_index());
    }
    notify(active);
}

void c_color_mgr::set_active_hsv(hsv h)
{
    color_entry& c = colors[active];
    c.hsv_value = h;
    c.rgb = zk::hsv_to_rgb(h.h, h.s, h.v);
    store_active_then_link();
}

void c_color_mgr::set_active_rgb(rgb24 rgb)
{
    color_entry& c = colors[active];
    c.rgb = rgb;
    c.hsv_value = zk::rgb_to_hsv(rgb.r, rgb.g, rgb.b);
    store_active_then_link();
}

void c_color_mgr::set_inactive_hsv(hsv h)
{
    color_entry& c = colors[inactive_index()];
    c.hsv_value = h;
    c.rgb = zk::hsv_to_rgb(h.h, h.s, h.v);
    notify(inactive_index());
}

void c_color_mgr::set_inactive_rgb(rgb24 rgb)
{
    color_entry& c = colors[inactive_index()];
    c.rgb = rgb;
    c.hsv_value = zk::rgb_to_hsv(rgb.r, rgb.g, rgb.b);
    notify(inactive_index());
}

namespace {

// A grey carries no hue of its own: the replaced colour's hue stays.
void store_entry(color_entry& slot, const color_entry& c)
{
    int old_hue = slot.hsv_value.h;
    slot = c;
    // Grey means r == g == b; rgb_to_hsv gives no usable hue for it, so the hue of the replaced
    // entry is kept.
    if (c.rgb.r == c.rgb.g && c.rgb.g == c.rgb.b)
        slot.hsv_value.h = old_hue;
}

int wrap_hue(int h)
{
    // C++ % keeps the sign of the dividend: -20 % 360 is -20, which the next line turns into 340.
    h %= 360;
    return h < 0 ? h + 360 : h;
}

} // namespace

// Unlike set_active_hsv and set_active_rgb, this stores the entry without applying the link.
void c_color_mgr::set_active_entry(const color_entry& c)
{
    store_entry(colors[active], c);
    notify(active);
}

void c_color_mgr::set_inactive_entry(const color_entry& c)
{
    store_entry(colors[inactive_index()], c);
    notify(inactive_index());
}

void c_color_mgr::set_active(int index)
{
    if (index != 0 && index != 1)
        return;
    if (index != active) {
        // The offsets are active minus inactive, so swapping roles flips their sign. Example: a
        // hue offset of 30 taken with index 0 active becomes -30, and linked_hsv then gives colour
        // 0 the hue of colour 1 plus 30.
        hue_offset = -hue_offset;
        saturation_offset = -saturation_offset;
        value_offset = -value_offset;
    }
    active = index;
    for (int i = 0; i < observers.size(); ++i)
        observers.at(i)->active_changed(colors[index], index);
}

void c_color_mgr::set_transparent(bool on)
{
    // Observers hear of actual changes only.
    if (on == transparent)
        return;
    transparent = on;
    for (int i = 0; i < observers.size(); ++i)
        observers.at(i)->transparent_changed();
}

void c_color_mgr::set_link(bool on)
{
    link = on;
    const hsv& a = colors[active].hsv_value;
    const hsv& o = colors[inactive_index()].hsv_value;
    // The offsets are also recomputed when the link is switched off; the hue difference is left
    // unwrapped here, and wrap_hue handles it later.
    hue_offset = a.h - o.h;
    saturation_offset = int(a.s) - int(o.s);
    value_offset = int(a.v) - int(o.v);
}

hsv c_color_mgr::linked_hsv(hsv a, hsv o) const
{
    hsv r = o;
    if (hue_link)
        r.h = wrap_hue(a.h - hue_offset);
    if (saturation_link)
        r.s = uint8_t(std::clamp(int(a.s) - saturation_offset, 0, 255));
    if (value_link)
        r.v = uint8_t(std::clamp(int(a.v) - value_offset, 0, 255));
    return r;
}

void c_color_mgr::notify(int index)
{
    if (index < 0 || index > 1)
        return;
    for (int i = 0; i < observers.size(); ++i)
        observers.at(i)->color_changed(colors[index], index);
    set_transparent(false);
}

void c_color_mgr::add_ui(c_color_ui* ui)
{
    // A null pointer is never stored.
    if (ui)
        observers.push_back(ui);
}

void c_color_mgr::remove_ui(c_color_ui* ui) { observers.remove(ui); }

// ---- free functions ---------------------------------------------------------

void color_mgr_add_ui(c_color_ui* ui)
{
    if (c_color_mgr* m = app_color_mgr())
        m->add_ui(ui);
}

void color_mgr_remove_ui(c_color_ui* ui)
{
    if (c_color_mgr* m = app_color_mgr())
        m->remove_ui(ui);
}

void color_mgr_set_active_hsv(hsv h)
{
    if (c_color_mgr* m = app_color_mgr())
        m->set_active_hsv(h);
}

void color_mgr_set_active_rgb(rgb24 c)
{
    if (c_color_mgr* m = app_color_mgr())
        m->set_active_rgb(c);
}

hsv color_mgr_active_hsv()
{
    c_color_mgr* m = app_color_mgr();
    return m ? m->active_hsv() : hsv(0, 0, 0);
}

rgb24 color_mgr_active_rgb()
{
    c_color_mgr* m = app_color_mgr();
    return m ? m->active_rgb() : rgb24(0, 0, 0);
}

void color_mgr_toggle_active()
{
    if (c_color_mgr* m = app_color_mgr())
        m->set_active(m->active_index() == 0 ? 1 : 0);
}

void color_mgr_reset_default()
{
    c_color_mgr* m = app_color_mgr();
    if (!m)
        return;
    // Sets the sub colour to white and then the main colour to black, leaving index 0 active; each
    // set_active_rgb goes through the link step like any other change.
    m->set_active(1);
    m->set_active_rgb(rgb24(255, 255, 255));
    m->set_active(0);
    m->set_active_rgb(rgb24(0, 0, 0));
}
