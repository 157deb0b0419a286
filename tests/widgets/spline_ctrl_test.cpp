#include <gtest/gtest.h>

#include <QImage>

#include "framework/qt_app.h"
#include "widgets/spline_ctrl.h"

using namespace zk_test;

namespace {

struct Editor : CSplineCtrl {
    int changes = 0;
    void on_curve_changed() override { ++changes; }
};

// A 200 x 100 editor: the plot runs from (10, 10) to (190, 90), 180 x 80.
class Curve : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_app();
        e = std::make_unique<Editor>();
    }
    zk::c_spline* spline() { return e->current_curve()->spline(); }
    std::unique_ptr<Editor> e;
};

const QColor k_curve(50, 50, 50);

} // namespace

TEST_F(Curve, PressNearAPointGrabsIt)
{
    e->set_curve_text("0 0 2048 2048 4096 4096");
    e->mouse_down(104, 46); // within 5 pixels of (100, 50)
    EXPECT_EQ(e->hit_index(), 1);
    EXPECT_EQ(spline()->point_count(), 3);
    e->mouse_drag(104, 30);
    EXPECT_DOUBLE_EQ(spline()->point(1)->y, 0.75);
    EXPECT_NEAR(spline()->point(1)->x, 94.0 / 180, 1e-12);
    EXPECT_EQ(e->changes, 1);
}

TEST_F(Curve, PressOnASpanInsertsAPoint)
{
    e->mouse_down(55, 70); // u = 0.25, v = 0.25
    EXPECT_EQ(e->hit_index(), 1);
    ASSERT_EQ(spline()->point_count(), 3);
    EXPECT_DOUBLE_EQ(spline()->point(1)->x, 0.25);
    EXPECT_EQ(e->changes, 1);

    // A segment no wider than 0.04 takes no new point.
    e->set_curve_text("0 0 2048 2048 2170 2170 4096 4096"); // 0.5 .. 0.5298
    const int before = e->changes;
    e->mouse_down(102, 80);
    EXPECT_EQ(e->hit_index(), -1);
    EXPECT_EQ(spline()->point_count(), 4);
    EXPECT_EQ(e->changes, before);
}

TEST_F(Curve, EndPointsMoveOnlyVerticallyAndStayInRange)
{
    e->mouse_down(10, 90);
    ASSERT_EQ(e->hit_index(), 0);
    e->mouse_drag(60, -100);
    EXPECT_DOUBLE_EQ(spline()->point(0)->x, 0);
    EXPECT_DOUBLE_EQ(spline()->point(0)->y, 1);
    e->mouse_down(190, 10);
    ASSERT_EQ(e->hit_index(), 1);
    e->mouse_drag(120, 500);
    EXPECT_DOUBLE_EQ(spline()->point(1)->x, 1);
    EXPECT_DOUBLE_EQ(spline()->point(1)->y, 0);
}

TEST_F(Curve, InnerPointsKeepTheirGapOrAreDeleted)
{
    e->set_curve_text("0 0 2048 2048 4096 4096");
    e->mouse_down(100, 50);
    e->mouse_drag(12, 50); // right of the first point's column: clamped to 0.02
    EXPECT_DOUBLE_EQ(spline()->point(1)->x, 0.02);
    e->mouse_drag(9, 50); // left of the first point's column: deleted
    EXPECT_EQ(spline()->point_count(), 2);
    EXPECT_EQ(e->hit_index(), -1);
    const int before = e->changes;
    e->mouse_drag(50, 50); // the next drag moves nothing
    EXPECT_EQ(e->changes, before);
    EXPECT_EQ(spline()->point_count(), 2);
}

TEST_F(Curve, DrawsTheCurveOfItsText)
{
    e->resize(200, 100);
    QImage img = e->grab().toImage();
    // The identity: bottom-left to top-right of the plot.
    EXPECT_EQ(img.pixelColor(100, 50), k_curve);
    EXPECT_EQ(img.pixelColor(55, 70), k_curve);

    e->set_curve_text("0 0 4096 0");
    EXPECT_EQ(e->curve_text(), "0 0 4096 0");
    img = e->grab().toImage();
    EXPECT_EQ(img.pixelColor(100, 90), k_curve); // flat along the bottom
    EXPECT_NE(img.pixelColor(100, 50), k_curve);
}

TEST_F(Curve, ZeroSizedPlotDrawsNoCurve)
{
    e->resize(20, 100);
    e->show();
    QImage img = e->grab().toImage();
    EXPECT_EQ(img.width(), 20);
    e->mouse_down(10, 50); // every x maps to 0: the point lands just right of the first
    ASSERT_EQ(spline()->point_count(), 3);
    EXPECT_DOUBLE_EQ(spline()->point(1)->x, 0.02);
}

TEST(ToneCurve, ValuesTablesAndGuards)
{
    c_tone_curve t;
    EXPECT_EQ(t.value(128), 128);
    EXPECT_EQ(t.value(255), 255);
    t.set_size(1, 0); // would divide by zero: kept at 2
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.levels(), 2);
    EXPECT_EQ(t.value(1), 1);

    t.set_size(11, 101);
    t.set_table_mode(true);
    t.draw_table_line(10, 100, 0, 0);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(t.value(i), i * 10) << i;
    t.set_table(3, 500);
    EXPECT_EQ(t.value(3), 100);
    t.set_table(11, 5); // outside: nothing
    EXPECT_EQ(t.value(99), 100);
    EXPECT_EQ(t.value(-4), 0);
}
