// A display that cannot compose for want of memory shows less: the tile it
// cannot make stays as it was and is tried again at the next redraw, the want
// is told once per display and traced at most once a second, and nothing of it
// leaves the display's redraw (refresh_display never fails the command that
// changed the picture).
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "picture/app_services.h"
#include "picture/tiles.h"
#include "platform/flood_trace.h"
#include "picture_test_util.h"

namespace {

const bgra red{0, 0, 255, 255};

// Counts what the picture tells the application model.
class told_registry : public c_app_pic_registry {
public:
    int add_pic(c_pic*) override { return 0; }
    void close_pic(int) override {}
    void display_out_of_memory() override { ++told; }
    int told = 0;
};

QStringList* g_traced = nullptr;

// Folders nested depth deep around one raster layer, painted red in every tile.
c_layer* nested_folders(c_pic& pic, int depth)
{
    for (int i = 0; i < depth; ++i)
        pic.add_named_layer(i, divider_name, 0)->set_section(section_divider);
    c_layer* inner = pic.add_named_layer(depth, "inner", 0);
    for (int i = 0; i < depth; ++i)
        pic.add_named_layer(depth + 1 + i, "folder", 0)->set_section(section_open_folder);
    pic.rebuild_layer_tree();
    for (int ty = 0; ty < pic.tiles_y(); ++ty)
        for (int tx = 0; tx < pic.tiles_x(); ++tx)
            paint_tile(pic, inner, tx, ty, red);
    return inner;
}

class DisplayMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_app_pic_registry(&registry);
        g_traced = &traced;
        old_handler =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *g_traced << m; });
        flood.interval_ms = 60 * 60 * 1000; // one trace of a kind within the test
    }
    void TearDown() override
    {
        set_display_fault_for_test(display_fault::none);
        set_picture_memory_limit(limit);
        flood.interval_ms = interval;
        qInstallMessageHandler(old_handler);
        set_app_pic_registry(nullptr);
    }
    int traces_of_the_display() const
    {
        return int(traced.filter(QStringLiteral("out of memory: a display tile was not composed")).size());
    }

    told_registry registry;
    QStringList traced;
    QtMessageHandler old_handler = nullptr;
    zk::flood_trace& flood = zk::flood_trace::shared();
    const uint32_t interval = flood.interval_ms;
    const std::size_t limit = picture_memory_limit();
};

TEST_F(DisplayMemory, ATileWithoutMemoryForItsFoldersShowsAsItWasUntilMemoryComes)
{
    c_paint paint;
    c_pic pic(&paint, 0, 256, 128, true);
    nested_folders(pic, 16);
    // No buffer more: the folders' composites cannot be made.
    set_picture_memory_limit(picture_memory_used());
    EXPECT_THROW(pic.update_display_tile(0, 0, 0), std::bad_alloc);
    for (int round = 0; round < 3; ++round)
        for (int ty = 0; ty < pic.tiles_y(); ++ty)
            for (int tx = 0; tx < pic.tiles_x(); ++tx) {
                EXPECT_FALSE(pic.show_display_tile(tx, ty, 0));
                EXPECT_EQ(display_at(pic, 1 + 64 * tx + 7, 1 + 64 * ty + 9), (rgb{255, 255, 255}));
            }
    // The paper written back and the forced tiles redrawn: no failure leaves it.
    EXPECT_NO_THROW(pic.refresh_display());
    // Each tile was tried once: nothing changed since, so the redraws after
    // the first composed nothing.
    EXPECT_EQ(pic.display_memory_failures(), 8);
    EXPECT_EQ(registry.told, 1);
    EXPECT_EQ(traces_of_the_display(), 1) << traced.join('\n').toStdString();

    // With memory again every tile is still due and composes whole.
    set_picture_memory_limit(limit);
    for (int ty = 0; ty < pic.tiles_y(); ++ty)
        for (int tx = 0; tx < pic.tiles_x(); ++tx) {
            EXPECT_TRUE(pic.show_display_tile(tx, ty, 0));
            EXPECT_EQ(display_at(pic, 1 + 64 * tx + 7, 1 + 64 * ty + 9), (rgb{255, 0, 0}));
        }
    EXPECT_EQ(registry.told, 1);
}

// An idle display short of memory composes nothing until something changes
// that may let it: a picture, memory given back, a new limit, the view.
TEST_F(DisplayMemory, AnIdleDisplayShortOfMemoryTriesAgainOnlyOnceSomethingChanged)
{
    c_paint paint;
    c_pic pic(&paint, 0, 256, 128, true);
    c_layer* inner = nested_folders(pic, 16);
    const int tiles = pic.tiles_x() * pic.tiles_y();
    // Held back to be given back later: the memory in use stays at the limit.
    const std::size_t lent = 64 * 1024;
    picture_memory_take(lent);
    set_picture_memory_limit(picture_memory_used());
    // The redraws of an idle display; the compose attempts they made.
    auto attempts_of_redraws = [&] {
        const int64_t before = pic.display_memory_failures();
        for (int round = 0; round < 3; ++round)
            for (int ty = 0; ty < pic.tiles_y(); ++ty)
                for (int tx = 0; tx < pic.tiles_x(); ++tx)
                    EXPECT_FALSE(pic.show_display_tile(tx, ty, 0));
        return pic.display_memory_failures() - before;
    };
    EXPECT_EQ(attempts_of_redraws(), tiles);
    EXPECT_EQ(attempts_of_redraws(), 0);
    struct change {
        const char* what;
        std::function<void()> make;
    };
    const change changes[] = {
        {"a picture changes", [&] { inner->set_opacity(200); }},
        {"memory is given back", [&] { picture_memory_give(lent); }},
        {"the limit is set", [&] { set_picture_memory_limit(picture_memory_used()); }},
        {"the view changes", [&] { pic.retry_display_tiles(); }},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(attempts_of_redraws(), tiles);
        EXPECT_EQ(attempts_of_redraws(), 0);
    }
    set_picture_memory_limit(limit);
    for (int ty = 0; ty < pic.tiles_y(); ++ty)
        for (int tx = 0; tx < pic.tiles_x(); ++tx)
            EXPECT_TRUE(pic.show_display_tile(tx, ty, 0));
}

TEST_F(DisplayMemory, TheDisplayLeavesTheLastQuarterOfTheLimitToTheCommands)
{
    c_paint paint;
    c_pic pic(&paint, 0, 256, 128, true);
    nested_folders(pic, 16);
    c_layer* top = pic.add_named_layer(pic.layer_count(), "top", 0);
    pic.rebuild_layer_tree();
    // The display's share ends a tile past what is held: the folders' composites
    // do not fit in it, while the commands still have room.
    const std::size_t held = picture_memory_used();
    const std::size_t room = 4 * std::size_t(rgba8_tile_bytes);
    set_picture_memory_limit((held + room) / 3 * 4);
    ASSERT_LE(display_memory_share(picture_memory_limit()), held + room);
    EXPECT_FALSE(pic.show_display_tile(0, 0, 0));
    EXPECT_NO_THROW(paint_tile(pic, top, 1, 1, red));
    EXPECT_EQ(registry.told, 1);
}

TEST_F(DisplayMemory, TheTestFaultFailsEveryDueTileAndTheSharedImageTellsOnce)
{
    fake_shared_image shared;
    c_paint pa, pb;
    c_pic own_pic(&pa, 0, 128, 64, true), peer_pic(&pb, 0, 128, 64, false);
    c_pic* own = &own_pic;
    c_pic* peer = &peer_pic;
    own->set_shared_image(&shared, 1);
    peer->set_shared_image(&shared, 2);
    shared.own = own;
    shared.pics.push_back(own);
    shared.pics.push_back(peer);
    nested_folders(*peer, 3);
    own->rebuild_layer_tree();

    set_display_fault_for_test(display_fault::memory);
    EXPECT_FALSE(peer->show_display_tile(1, 0, 0));
    EXPECT_FALSE(own->show_display_tile(1, 0, 0));
    EXPECT_NO_THROW(peer->refresh_display());
    // The display is the own picture's: it counts (the tile once: nothing
    // changed before the second try) and tells, once.
    EXPECT_EQ(own->display_memory_failures(), 1);
    EXPECT_EQ(peer->display_memory_failures(), 0);
    EXPECT_EQ(registry.told, 1);
    EXPECT_EQ(display_at(*own, 70, 5), (rgb{255, 255, 255}));

    set_display_fault_for_test(display_fault::none);
    EXPECT_TRUE(own->show_display_tile(1, 0, 0));
    EXPECT_EQ(display_at(*own, 70, 5), (rgb{255, 0, 0}));
}

} // namespace
