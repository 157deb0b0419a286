/*
 * Checks c_color_mgr, which holds colour entries with one of them active. When linked, it moves
 * the other entry by the HSV offsets captured at link time, wrapping hue into 0..359 and clamping
 * saturation. It also tells each registered c_color_ui of changes in registration order. The free
 * color_mgr_* and app_* functions reach the manager and brush through the object passed to
 * set_app_services. fake_app installs itself for its lifetime, so each scope decides whether an
 * application exists, and tests without one check that those functions do nothing.
 */
#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "paint/color_mgr.h"
#include "paint/paint_param.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A stand-in application model that owns a colour manager and a brush.
class fake_app : public c_app_services {
public:
    // Registration lasts exactly as long as the object, so each nested scope in
    // ResetDefaultWithAndWithoutLink starts from a fresh manager and brush.
    fake_app() { set_app_services(this); }
    ~fake_app() override { set_app_services(nullptr); }
    c_brush_param* current_brush() override { return &brush; }
    c_color_mgr* color_mgr() override { return &mgr; }
    c_brush_mgr* brush_mgr() override { return nullptr; }
    // Keeps ids in call order, so tests can compare the exact sequence of parameters changed.
    void brush_param_changed(c_brush_param*, int id) override { changed.push_back(id); }
    void add_brush_set_ui(c_brush_set_ui*) override {}
    void remove_brush_set_ui(c_brush_set_ui*) override {}

    c_color_mgr mgr;
    c_brush_param brush;
    std::vector<int> changed;
};

// Records every call as a short text.
class recorder : public c_color_ui {
public:
    // The log is not owned and must outlive the recorder.
    explicit recorder(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
    void color_changed(color_entry c, int index) override
    {
        log_->push_back(name_ + " color " + std::to_string(index) + " h" + std::to_string(c.hsv_value.h));
    }
    void active_changed(color_entry c, int index) override
    {
        log_->push_back(name_ + " active " + std::to_string(index));
        // Calls the base as well. The log in ObserverOrder shows the base then reporting the
        // colour through color_changed.
        c_color_ui::active_changed(c, index);
    }
    void transparent_changed() override { log_->push_back(name_ + " transparent"); }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

} // namespace

TEST(ColorMgr, NewManager)
{
    c_color_mgr m;
    EXPECT_EQ(m.active_rgb(), rgb24(0, 0, 0));
    EXPECT_EQ(m.inactive_rgb(), rgb24(0, 0, 0));
    EXPECT_EQ(m.active_index(), 0);
    EXPECT_FALSE(m.is_transparent());
    EXPECT_FALSE(m.is_linked());
    // All three channels are enabled by default, yet the pair itself starts unlinked.
    EXPECT_TRUE(m.hue_link && m.saturation_link && m.value_link);
    EXPECT_EQ(m.rgb_at(5), rgb24(0, 0, 0));
}

TEST(ColorMgr, ResetDefaultWithAndWithoutLink)
{
    {
        fake_app app;
        app.mgr.set_active_rgb(rgb24(10, 200, 30));
        app.mgr.set_transparent(true);
        color_mgr_reset_default();
        EXPECT_EQ(app.mgr.rgb_at(0), rgb24(0, 0, 0));
        EXPECT_EQ(app.mgr.rgb_at(1), rgb24(255, 255, 255));
        EXPECT_EQ(app.mgr.active_index(), 0);
        EXPECT_FALSE(app.mgr.is_transparent());
    }
    {
        fake_app app;
        app.mgr.set_active_rgb(rgb24(100, 100, 100)); // v 100
        app.mgr.set_link(true);                       // value offset 100
        color_mgr_reset_default();
        // The sub colour ends where the link puts it relative to black.
        EXPECT_EQ(app.mgr.rgb_at(0), rgb24(0, 0, 0));
        // Black has value 0, so the white entry is carried to black plus the stored offsets
        // instead of being reset to white.
        EXPECT_NE(app.mgr.rgb_at(1), rgb24(255, 255, 255));
    }
}

TEST(ColorMgr, HueWrapsAndSaturationClamps)
{
    c_color_mgr m;
    m.set_active(1);
    m.set_active_hsv(hsv(350, 50, 200));
    m.set_active(0);
    m.set_active_hsv(hsv(10, 200, 200));
    // Linking here stores offsets of 340 for hue (350 − 10) and −150 for saturation (50 − 200).
    m.set_link(true);
    m.set_active_hsv(hsv(20, 200, 200));
    EXPECT_EQ(m.inactive_hsv().h, 0); // 20 + 340 = 360 wraps to 0
    EXPECT_EQ(m.inactive_hsv().s, 50);
    // 100 − 150 gives −50, which is clamped to 0.
    m.set_active_hsv(hsv(20, 100, 200));
    EXPECT_EQ(m.inactive_hsv().s, 0); // clamped
    // The stored offset survives the clamp: 200 − 150 gives 50 again.
    m.set_active_hsv(hsv(20, 200, 200));
    EXPECT_EQ(m.inactive_hsv().s, 50);
    EXPECT_EQ(m.inactive_rgb(), zk::hsv_to_rgb(0, 50, 200));
    // A channel switched off stays put while the others follow.
    m.saturation_link = false;
    // Hue 30 + 340 = 370 wraps to 10, and value 150 + 0 stays 150. Saturation stays at 50 because
    // its link is off.
    m.set_active_hsv(hsv(30, 10, 150));
    EXPECT_EQ(m.inactive_hsv(), hsv(10, 50, 150));
    // Hue far below zero still wraps into 0..359.
    m.set_active_hsv(hsv(-1000, 10, 150));
    EXPECT_GE(m.inactive_hsv().h, 0);
    EXPECT_LT(m.inactive_hsv().h, 360);
}

TEST(ColorMgr, ToggleKeepsPairDistance)
{
    fake_app app;
    c_color_mgr& m = app.mgr;
    m.set_active_hsv(hsv(100, 100, 100));
    m.set_active(1);
    m.set_active_hsv(hsv(60, 80, 90));
    m.set_active(0);
    m.set_link(true); // offsets 40, 20, 10
    color_mgr_toggle_active();
    EXPECT_EQ(m.active_index(), 1);
    // After the toggle, index 1 is active, so the offsets apply backwards: 70 + 40 = 110, 80 + 20
    // = 100, 90 + 10 = 100.
    m.set_active_hsv(hsv(70, 80, 90));
    EXPECT_EQ(m.inactive_hsv(), hsv(110, 100, 100));
    color_mgr_toggle_active();
    EXPECT_EQ(m.active_index(), 0);
}

TEST(ColorMgr, ObserverOrder)
{
    std::vector<std::string> log;
    c_color_mgr m;
    recorder a(&log, "a"), b(&log, "b"); // no application: not registered
    m.add_ui(&a);
    m.add_ui(&b);
    m.set_transparent(true);
    EXPECT_EQ(log, (std::vector<std::string>{"a transparent", "b transparent"}));
    log.clear();
    m.set_transparent(true); // unchanged: nobody told
    EXPECT_TRUE(log.empty());
    m.set_link(true);
    // Both entries are black when linked, so the offsets are zero and the inactive entry takes hue
    // 90 too.
    m.set_active_hsv(hsv(90, 10, 10));
    // Inactive colour first (whose telling switches the transparent colour
    // off), then the active one.
    EXPECT_EQ(log, (std::vector<std::string>{"a color 1 h90", "b color 1 h90", "a transparent", "b transparent",
                                             "a color 0 h90", "b color 0 h90"}));
    log.clear();
    m.set_active(0); // already active: told all the same
    EXPECT_EQ(log, (std::vector<std::string>{"a active 0", "a color 0 h90", "b active 0", "b color 0 h90"}));
    log.clear();
    m.set_active(7); // not an index
    EXPECT_TRUE(log.empty());
    // After removal only b is told, and a single change to the inactive entry yields one call.
    m.remove_ui(&a);
    m.set_inactive_hsv(hsv(5, 5, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"b color 1 h5"}));
}

TEST(ColorMgr, GreyEntryKeepsHue)
{
    c_color_mgr m;
    m.set_active_hsv(hsv(200, 100, 100));
    color_entry grey;
    grey.rgb = rgb24(128, 128, 128);
    grey.hsv_value = hsv(0, 0, 128);
    // Setting an entry keeps the current hue of 200 when the entry is grey. Setting by RGB
    // recomputes HSV from the RGB value, which gives hue 0.
    m.set_active_entry(grey);
    EXPECT_EQ(m.active_hsv().h, 200);
    EXPECT_EQ(m.active_rgb(), rgb24(128, 128, 128));
    m.set_active_rgb(rgb24(128, 128, 128));
    EXPECT_EQ(m.active_hsv().h, 0);
}

TEST(ColorMgr, ObserversRegisterWithTheApplication)
{
    std::vector<std::string> log;
    {
        recorder none(&log, "n"); // no application model: nothing happens
    }
    // With no application, the active colour reads as black.
    EXPECT_EQ(color_mgr_active_rgb(), rgb24(0, 0, 0));
    color_mgr_toggle_active(); // no manager: nothing
    fake_app app;
    {
        recorder r(&log, "r");
        // A recorder built while the application exists registers itself with its manager. Leaving
        // the scope removes it, as the count of 0 below shows.
        EXPECT_EQ(app.mgr.observer_count(), 1);
        color_mgr_set_active_rgb(rgb24(255, 0, 0));
        EXPECT_EQ(color_mgr_active_hsv(), hsv(0, 255, 255));
    }
    EXPECT_EQ(app.mgr.observer_count(), 0);
    // Only r appears, because n was built without an application and was never registered.
    EXPECT_EQ(log, (std::vector<std::string>{"r color 0 h0"}));
}

TEST(AppServices, AccessorsAnswerNoneWithoutApplication)
{
    EXPECT_EQ(app_current_brush(), nullptr);
    EXPECT_EQ(app_color_mgr(), nullptr);
    EXPECT_EQ(app_brush_mgr(), nullptr);
    app_set_brush_param_double(1, 9); // nothing
    brush_snapshot s;
    s.transparent = true;
    app_brush_snapshot(s);
    EXPECT_EQ(s.brush, nullptr);
    EXPECT_EQ(s.color, rgb24(0, 0, 0));
    // Without an application, the snapshot writes brush and colour but leaves transparent as the
    // caller set it.
    EXPECT_TRUE(s.transparent);
}

TEST(AppServices, SettersTellObserversAndFillSettings)
{
    fake_app app;
    app_set_brush_param_double(1, 12.5);
    app_set_brush_param_bool(33, true);
    app_set_brush_param_text(8, QStringLiteral("multiply"));
    // Id 1 sets size, id 33 sets brush_circle and id 8 takes text. Each setter reports its id
    // once.
    EXPECT_EQ(app.brush.size, 12.5f);
    EXPECT_TRUE(app.brush.brush_circle);
    EXPECT_EQ(app.changed, (std::vector<int>{1, 33, 8}));
    app.changed.clear();
    c_brush_param preset;
    preset.size = 40;
    app_apply_brush_param(preset);
    // Applying a preset reports 52 ids and copies every field, so the preset's false brush_circle
    // overwrites the true set above.
    EXPECT_EQ(int(app.changed.size()), 52);
    EXPECT_EQ(app.brush.size, 40.0f);
    EXPECT_FALSE(app.brush.brush_circle);
    app_apply_brush_param(app.brush); // applying the current brush onto itself
    EXPECT_EQ(app.brush.size, 40.0f);

    app.mgr.set_active_rgb(rgb24(1, 2, 3));
    app.mgr.set_transparent(true);
    brush_snapshot s;
    app_brush_snapshot(s);
    EXPECT_EQ(s.brush, &app.brush);
    EXPECT_EQ(s.color, rgb24(1, 2, 3));
    // The inactive entry is still the new manager's black.
    EXPECT_EQ(s.back_color, rgb24(0, 0, 0));
    EXPECT_TRUE(s.transparent);
}
