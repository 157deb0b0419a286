#include <gtest/gtest.h>

#include <QImage>

#include "fake_dialogs.h"
#include "framework/qt_app.h"
#include "widgets/hsv_ctrl.h"

using namespace zk_test;

namespace {

// A wheel 160 wide: centre and outer radius 80, inner radius 60.
class Wheel : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_app();
        w = std::make_unique<c_hsv_ctrl>();
        w->set_size(160);
        w->build_ring();
    }
    std::unique_ptr<c_hsv_ctrl> w;
};

} // namespace

TEST_F(Wheel, HueAroundTheCentre)
{
    EXPECT_EQ(w->hue_at(120, 80), 150);
    EXPECT_EQ(w->hue_at(80, 40), 60);
    EXPECT_EQ(w->hue_at(80, 120), 240);
    EXPECT_EQ(w->hue_at(40, 80), 330);
    EXPECT_EQ(w->hue_marker_pos(150), QPoint(148, 80));
}

TEST_F(Wheel, PressesOnTheCirclesAndHueDrag)
{
    w->set_hsv(hsv(0, 100, 200));
    w->mouse_down(160, 80); // on the outer circle: nothing
    EXPECT_EQ(w->drag_mode(), 0);
    w->mouse_down(150, 80); // in the ring
    EXPECT_EQ(w->drag_mode(), 1);
    EXPECT_EQ(w->get_hsv(), hsv(150, 100, 200));
    w->mouse_drag(80, 0); // far outside the ring the hue still follows
    EXPECT_EQ(w->get_hsv().h, 60);
    w->mouse_up(0, 0);
    w->mouse_down(140, 80); // exactly on the inner circle: saturation/value
    EXPECT_EQ(w->drag_mode(), 2);
    EXPECT_EQ(w->get_hsv().h, 60);
}

TEST_F(Wheel, SaturationValueMapping)
{
    // The right corner is the pure hue, the upper left white, the lower left black.
    QPoint hue = w->sv_at(139, 80), white = w->sv_at(51, 29);
    EXPECT_GE(hue.x(), 250);
    EXPECT_GE(hue.y(), 250);
    EXPECT_LE(white.x(), 5);
    EXPECT_GE(white.y(), 250);
    EXPECT_EQ(w->sv_at(150, 80), QPoint(255, 255)); // right of the right corner
    EXPECT_EQ(w->sv_at(40, 140), QPoint(0, 0));     // left of and below the black corner
    QPoint below = w->sv_at(90, 150);               // under the lower edge
    EXPECT_EQ(below.x(), 255);
    for (int x = 0; x < 160; x += 7)
        for (int y = 0; y < 160; y += 7) {
            QPoint sv = w->sv_at(x, y);
            EXPECT_TRUE(sv.x() >= 0 && sv.x() <= 255 && sv.y() >= 0 && sv.y() <= 255) << x << "," << y;
        }
    QPoint m;
    ASSERT_TRUE(w->sv_marker_pos(255, 255, m));
    EXPECT_GT(m.x(), 130);
}

TEST_F(Wheel, ResizeDropsTheImagesAndPaintRebuildsThem)
{
    EXPECT_TRUE(w->has_ring());
    w->set_size(120);
    QApplication::sendPostedEvents();
    w->show();
    w->resize(120, 120);
    EXPECT_FALSE(w->has_ring());
    QImage img = w->grab().toImage();
    EXPECT_TRUE(w->has_ring());
    EXPECT_FALSE(w->dirty());
    // Ring pixel at the right (hue 150) and background grey at a corner.
    EXPECT_EQ(img.pixelColor(1, 1), QColor(190, 190, 190));
    const QColor ring = img.pixelColor(112, 60);
    EXPECT_NE(ring, QColor(190, 190, 190));
    // A colour set by the program shows after the next repaint.
    w->set_hsv(hsv(0, 255, 255));
    w->on_color_changed();
    img = w->grab().toImage();
    const QColor red = img.pixelColor(93, 60); // clear of the marker
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 60);
    EXPECT_LT(red.blue(), 60);
}

TEST_F(Wheel, PaintingReportsAThrowingColourSource)
{
    struct Broken : c_hsv_ctrl {
        hsv get_hsv() override { throw "no colour manager"; }
    } b;
    zk_test::fake_dialogs dialogs;
    b.resize(100, 100);
    b.grab();
    EXPECT_EQ(dialogs.texts(), QStringList{"error"});
}
