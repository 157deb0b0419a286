/*
 * Tests the Bezier sub path and path types: ellipse building, bounds of an empty path, nearest
 * item and segment searches, distance to a cubic, cloning, subdivision depth, and a path's
 * ownership of sub path copies. Each test builds its own objects, so no state is shared between
 * them.
 */
#include "paint/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(Path, EllipseItemsAndBounds)
{
    // k times the box side gives the handle length; for the 20-wide box below, 20 * k = 5.523,
    // which is 0.5523 times the x radius of 10.
    const double k = 2.0 * (std::sqrt(2.0) - 1.0) / 3.0;
    // Both corner orders must give the same ellipse, so set_ellipse orders the corners itself.
    for (bool swapped : {false, true}) {
        c_sub_path sp;
        sp.add_item({1, 1}, {1, 1}, {1, 1}, 1, 2); // replaced
        if (swapped)
            c_sub_path::set_ellipse(&sp, {30, 60}, {10, 20});
        else
            c_sub_path::set_ellipse(&sp, {10, 20}, {30, 60});
        // Four quarter arcs, plus a fifth item that repeats the first anchor to close the curve.
        ASSERT_EQ(sp.count(), 5);
        // Anchors run top, left, bottom, right, then back to top, with centre (20, 40) and radii
        // 10 and 20.
        const point2d anchors[] = {{20, 20}, {10, 40}, {20, 60}, {30, 40}, {20, 20}};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(sp.item(i)->anchor, anchors[i]) << i;
            // Every generated item gets pressure 4095 and size 2, whatever the replaced item held.
            EXPECT_EQ(sp.item(i)->pressure, 4095);
            EXPECT_EQ(sp.item(i)->size, 2.0);
        }
        // At the top anchor the in handle points right and the out handle left, so the curve
        // leaves leftward toward the left anchor.
        EXPECT_DOUBLE_EQ(sp.item(0)->in.x, 20 + 20 * k);
        EXPECT_DOUBLE_EQ(sp.item(0)->out.x, 20 - 20 * k);
        // The box height is 40, so the vertical handle is 40 * k, about 11.05, above the left
        // anchor at y 40.
        EXPECT_DOUBLE_EQ(sp.item(1)->in.y, 40 - 40 * k);
        EXPECT_DOUBLE_EQ(sp.item(3)->out.y, 40 - 40 * k);
        EXPECT_NEAR(20 * k, 5.523, 1e-3);
        // Bounds equal the corner box exactly.
        EXPECT_EQ(sp.min_x(), 10);
        EXPECT_EQ(sp.max_x(), 30);
        EXPECT_EQ(sp.min_y(), 20);
        EXPECT_EQ(sp.max_y(), 60);
    }
    // A null target is accepted without effect.
    c_sub_path::set_ellipse(nullptr, {0, 0}, {1, 1});
}

TEST(Path, EmptyBoundsAndSearches)
{
    c_sub_path sp;
    // An empty sub path reports inverted sentinel bounds, so the first item added sets both the
    // minimum and the maximum.
    EXPECT_EQ(sp.min_x(), 1e8);
    EXPECT_EQ(sp.min_y(), 1e8);
    EXPECT_EQ(sp.max_x(), -1e8);
    EXPECT_EQ(sp.max_y(), -1e8);
    EXPECT_EQ(c_sub_path::nearest_item(&sp, 0, 0), -1);
    EXPECT_EQ(c_sub_path::nearest_segment(nullptr, 0, 0), -1);
    sp.add_item({0, 0}, {0, 0}, {0, 0}, 1, 2);
    // A single item forms no segment, so -1 is returned even for a point on it.
    EXPECT_EQ(c_sub_path::nearest_segment(&sp, 0, 0), -1);
    // With one item, that item is nearest at any distance.
    EXPECT_EQ(c_sub_path::nearest_item(&sp, 5, 5), 0);
}

TEST(Path, Distances)
{
    // All four points coincide, so this is a plain point distance: 3-4-5 gives 5.
    EXPECT_EQ(c_sub_path::distance_to_cubic({0, 0}, {0, 0}, {0, 0}, {0, 0}, {3, 4}), 5);
    // A straight cubic along the x axis: distance to a point above its middle.
    EXPECT_NEAR(c_sub_path::distance_to_cubic({0, 0}, {33, 0}, {66, 0}, {100, 0}, {50, 10}), 10, 1.0);
    // A NaN control point yields infinity rather than NaN.
    EXPECT_TRUE(std::isinf(c_sub_path::distance_to_cubic({0, 0}, {NAN, 0}, {0, 0}, {1e9, 0}, {1, 1})));
    // Items at (0,0), (100,0) and then (100,100): segment 0 is horizontal, segment 1 vertical;
    // (98,60) lies 2 from segment 1, and (90,10) is about 14 from item 1.
    std::unique_ptr<c_sub_path> line(c_sub_path::make_line({0, 0}, {100, 0}, 3));
    line->add_item({100, 100}, {100, 100}, {100, 100}, 1, 2);
    EXPECT_EQ(c_sub_path::nearest_segment(line.get(), 50, 2), 0);
    EXPECT_EQ(c_sub_path::nearest_segment(line.get(), 98, 60), 1);
    EXPECT_EQ(c_sub_path::nearest_item(line.get(), 90, 10), 1);
    EXPECT_EQ(line->item(0)->size, 3);
    EXPECT_EQ(line->item(0)->pressure, 4095);
}

TEST(Path, SubdivisionAndClone)
{
    c_sub_path sp;
    c_sub_path::set_ellipse(&sp, {0, 0}, {40, 40});
    sp.kind = 7;
    sp.item(2)->flag_a = true;
    sp.item(2)->pressure = 12;
    std::unique_ptr<c_sub_path> c(sp.clone());
    // The kind of 7 is not copied; a clone gets kind 1.
    EXPECT_EQ(c->kind, 1);
    ASSERT_EQ(c->count(), 5);
    EXPECT_TRUE(c->item(2)->flag_a);
    EXPECT_EQ(c->item(2)->pressure, 12);
    // Deep copy: the clone holds its own item objects.
    EXPECT_NE(c->item(2), sp.item(2));

    // Depth 0 keeps the curve and handles but resets every pressure to 1.0 and size to 2.
    std::unique_ptr<c_sub_path> d0(sp.subdivided(0));
    ASSERT_EQ(d0->count(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d0->item(i)->anchor, sp.item(i)->anchor);
        EXPECT_EQ(d0->item(i)->out, sp.item(i)->out);
        EXPECT_EQ(d0->item(i + 1)->in, sp.item(i + 1)->in);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d0->item(i)->pressure, 1.0);
        EXPECT_EQ(d0->item(i)->size, 2.0);
    }
    // The closing item's out handle collapses onto its anchor.
    EXPECT_EQ(d0->item(4)->out, d0->item(4)->anchor);
    std::unique_ptr<c_sub_path> d2(sp.subdivided(2));
    // Depth 2 splits each of the 4 segments into 2^2 pieces, plus the closing anchor: 17 items.
    EXPECT_EQ(d2->count(), 1 + 4 * 4);
    EXPECT_EQ(d2->item(16)->anchor, sp.item(4)->anchor);
    std::unique_ptr<c_sub_path> huge(sp.subdivided(1000)); // depth capped
    // Depth is clamped to path_max_depth.
    EXPECT_EQ(huge->count(), 1 + 4 * (1 << path_max_depth));
}

TEST(Path, PathOwnsSubPaths)
{
    c_path p;
    auto* sp = new c_sub_path;
    c_sub_path::set_ellipse(sp, {0, 0}, {4, 4});
    p.add_sub_path(sp);
    // Copying a path into itself clones each existing sub path once, doubling the count to 2.
    p.add_copies(p);
    ASSERT_EQ(p.sub_paths.size(), 2);
    EXPECT_NE(p.sub_paths[0], p.sub_paths[1]);
    EXPECT_EQ(p.sub_paths[1]->count(), 5);
    // Deleting q frees the copies it owns.
    c_path* q = new_path();
    q->add_copies(p);
    EXPECT_EQ(q->sub_paths.size(), 2);
    delete q;
    // A null sub path is accepted.
    delete_sub_path(nullptr);
}
