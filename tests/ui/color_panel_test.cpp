/*
 * Tests the colour widgets: the foreground/background squares, the HSV control and the R, G and B
 * sliders, all against the app's c_color_mgr. Each widget reads the manager when it is built and
 * follows its changes. Moving one slider writes one channel of the active colour, and the other
 * sliders and the wheel follow. SetUp sets the active colour to (10, 20, 30) before any widget
 * exists, which the expected start values depend on.
 */
#include <memory>

#include "app/cmd_mgr.h"
#include "paint/color_mgr.h"
#include "panel_fixture.h"
#include "ui/color_panel.h"

namespace {

// Counts color_changed calls; building the widgets must cause none.
struct color_recorder : c_color_ui {
    int changes = 0;
    void color_changed(color_entry, int) override { ++changes; }
};

class ColorPanel : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        cmds = std::make_unique<c_cmd_mgr>();
        mgr = app->color_mgr.get();
        mgr->set_active_rgb(rgb24(10, 20, 30));
    }
    void TearDown() override
    {
        // The command manager is released before the base fixture tears the app down.
        cmds.reset();
        PanelTest::TearDown();
    }
    std::unique_ptr<c_cmd_mgr> cmds;
    c_color_mgr* mgr = nullptr;
};

TEST_F(ColorPanel, BuildingWritesNothingAndTheSlidersStartFromTheModel)
{
    color_recorder rec;
    CFBColorCtrl squares;
    c_zk_hsv_ctrl wheel;
    CRSlider r;
    CGSlider g;
    CBSlider b;
    EXPECT_EQ(rec.changes, 0);
    EXPECT_EQ(r.value(), 10);
    EXPECT_EQ(g.value(), 20);
    EXPECT_EQ(b.value(), 30);
    EXPECT_EQ(wheel.get_hsv(), mgr->active_hsv());
    EXPECT_EQ(r.label(), QStringLiteral("R"));
    EXPECT_EQ(g.bar_color(), rgb24(100, 255, 100));
    EXPECT_EQ(b.maximum(), 255);
}

TEST_F(ColorPanel, AChannelSliderChangesOnlyItsChannel)
{
    c_zk_hsv_ctrl wheel;
    CRSlider r;
    CGSlider g;
    CBSlider b;
    // 200.7 truncates to 200, only red changes, and the wheel moves to the HSV of (200, 20, 30).
    r.set_value_clamped(200.7);
    EXPECT_EQ(mgr->active_rgb(), rgb24(200, 20, 30));
    EXPECT_EQ(r.value(), 200);
    EXPECT_EQ(g.value(), 20);
    EXPECT_EQ(b.value(), 30);
    EXPECT_EQ(wheel.get_hsv(), zk::rgb_to_hsv(200, 20, 30));

    // The sliders show the active colour, whichever colour changed.
    mgr->set_inactive_rgb(rgb24(1, 2, 3));
    EXPECT_EQ(g.value(), 20);
    // Making colour 1 active switches all sliders to it, so green reads 2 from (1, 2, 3).
    mgr->set_active(1);
    EXPECT_EQ(g.value(), 2);
}

TEST_F(ColorPanel, SquaresStackTheActiveColourOnTopAndSwitchIt)
{
    mgr->set_active(1);
    CFBColorCtrl squares;
    auto order = [&](QWidget* w) { return squares.children().indexOf(w); };
    // The active square comes later among the children, so it is drawn above the other; squares at
    // (4,4) and (18,18), each 20 wide, overlap by 6 pixels.
    EXPECT_GT(order(squares.square(1)), order(squares.square(0)));
    EXPECT_EQ(squares.square(0)->geometry(), QRect(4, 4, 20, 20));
    EXPECT_EQ(squares.square(1)->geometry(), QRect(18, 18, 20, 20));
    EXPECT_EQ(squares.transparent_square()->geometry(), QRect(0, 26, 12, 12));

    // A click on square 0 makes it active and raises it above square 1.
    squares.square(0)->mouse_down(5, 5);
    EXPECT_EQ(mgr->active_index(), 0);
    EXPECT_GT(order(squares.square(0)), order(squares.square(1)));
}

TEST_F(ColorPanel, TransparentSquareTogglesAndAColourSquareClearsIt)
{
    CFBColorCtrl squares;
    squares.transparent_square()->mouse_down(1, 1);
    EXPECT_TRUE(mgr->is_transparent());
    squares.transparent_square()->mouse_down(1, 1);
    EXPECT_FALSE(mgr->is_transparent());
    // Transparency is switched on again, then a click on colour square 1 clears it and makes
    // colour 1 active.
    squares.transparent_square()->mouse_down(1, 1);
    squares.square(1)->mouse_down(1, 1);
    EXPECT_FALSE(mgr->is_transparent());
    EXPECT_EQ(mgr->active_index(), 1);
}

} // namespace
