/*
 * Drives zk::c_tablet_base with synthetic Qt tablet events, posted through zk::tablet_post_event
 * to a plain QObject used as the window. A test resets the reader, posts moves and calls
 * read_packets to pull them into the queue. It then walks the queue with next_packet, reading x,
 * y, pressure and time from the reader after each step. The all-packets flag, the device maximum
 * pressure and the cursor source are process-wide and outlive any reader, so the fixture restores
 * them around every test.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointingDevice>
#include <QTabletEvent>

#include "base/tablet_base.h"

namespace {

// Creates one QGuiApplication on first use and reuses it afterwards; argc and argv are static
// because Qt keeps referring to them for the application's lifetime.
QGuiApplication* gui_app()
{
    static int argc = 1;
    static char name[] = "zk_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

const QPointingDevice* pen()
{
    // One static stylus with position and pressure, shared by every posted event.
    static QPointingDevice dev("pen", 42, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                               QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3, QString(),
                               QPointingDeviceUniqueId::fromNumericId(7));
    return &dev;
}

// Posts a synthetic tablet move at a global position with a pressure (0..1).
bool post(const QObject* window, double gx, double gy, double pressure, ulong time = 0)
{
    // The global and local positions are the same point. The result is false when no open reader
    // context takes the event for that window.
    QTabletEvent e(QEvent::TabletMove, pen(), QPointF(gx, gy), QPointF(gx, gy), pressure, 0, 0, 0, 0, 0, Qt::NoModifier,
                   Qt::LeftButton, Qt::LeftButton);
    e.setTimestamp(time);
    return zk::tablet_post_event(window, e);
}

class TabletBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui_app();
        // Set in SetUp as well as TearDown, so a test starts from these values even if an earlier
        // test changed them.
        zk::g_tablet_all_packets = 1;
        zk::tablet_set_device_max_pressure(4096);
    }
    void TearDown() override
    {
        zk::g_tablet_all_packets = 1;
        zk::tablet_set_device_max_pressure(4096);
        zk::tablet_set_cursor_pos_source({});
    }
    QObject window;
};

// Drains the queue, collecting each packet's pressure in order.
std::vector<double> pressures(zk::c_tablet_base& t)
{
    std::vector<double> v;
    while (t.next_packet())
        v.push_back(t.pressure);
    return v;
}

} // namespace

TEST_F(TabletBase, PressureMapping)
{
    zk::c_tablet_base t(&window);
    t.reset();
    for (double p : {1.0, 1.0, 0.5, 0.0})
        EXPECT_TRUE(post(&window, 10.25, 20.5, p, 1234));
    t.read_packets();
    // The first packet of a stroke is kept at most 0.1; full pressure is 4095.
    EXPECT_EQ(pressures(t), (std::vector<double>{0.1, 4095, 2047, 0}));
    EXPECT_DOUBLE_EQ(t.x, 10.25);
    EXPECT_DOUBLE_EQ(t.y, 20.5);
    EXPECT_DOUBLE_EQ(t.time, 1234);

    // A device whose maximum is 1023 maps its full pressure to 4095 as well.
    zk::tablet_set_device_max_pressure(1023);
    t.reset();
    // The stroke starts at zero pressure, which is already under the first packet's 0.1 cap, so it
    // stays 0.
    post(&window, 0, 0, 0.0);
    post(&window, 0, 0, 1.0);
    t.read_packets();
    EXPECT_EQ(pressures(t), (std::vector<double>{0, 4095}));
}

TEST_F(TabletBase, BrokenMaximumReadsNothing)
{
    zk::c_tablet_base t(&window);
    // A maximum of zero or NaN makes the reader drop every packet rather than scale by it.
    for (double max : {0.0, std::nan("")}) {
        zk::tablet_set_device_max_pressure(max);
        t.reset();
        post(&window, 0, 0, 1.0);
        t.read_packets();
        EXPECT_EQ(t.packet_count(), 0);
    }
}

TEST_F(TabletBase, NewestOnlyModeTakesOneSampleAtThePointer)
{
    // With all-packets mode off, read_packets keeps one packet per call. That packet sits at the
    // position from the cursor source, not at any event's own position, and carries the newest
    // event's pressure.
    zk::g_tablet_all_packets = 0;
    zk::tablet_set_cursor_pos_source([] { return QPointF(300, 400); });
    zk::c_tablet_base t(&window);
    t.reset();
    post(&window, 1, 1, 0.2);
    post(&window, 2, 2, 0.3);
    post(&window, 3, 3, 1.0);
    t.read_packets();
    ASSERT_EQ(t.packet_count(), 1);
    ASSERT_TRUE(t.next_packet());
    EXPECT_EQ(t.x, 300);
    EXPECT_EQ(t.y, 400);
    EXPECT_EQ(t.pressure, 4095);
    t.read_packets();
    EXPECT_EQ(t.packet_count(), 1);
}

TEST_F(TabletBase, DriverQueueKeepsTheNewest)
{
    zk::c_tablet_base t(&window);
    t.reset();
    // Forty events overflow the queue, so only the newest tablet_queue_size remain; the first one
    // left has x = 40 - tablet_queue_size.
    for (int i = 0; i < 40; ++i)
        post(&window, i, 0, 0.5);
    t.read_packets();
    ASSERT_EQ(t.packet_count(), zk::tablet_queue_size);
    ASSERT_TRUE(t.next_packet());
    EXPECT_EQ(t.x, 40 - zk::tablet_queue_size);
}

TEST_F(TabletBase, NoContextNoPacketsButMouseSamplesFlow)
{
    QObject other;
    // A null window gives no tablet context, yet add_sample still queues samples that next_packet
    // returns.
    zk::c_tablet_base t(nullptr);
    EXPECT_FALSE(t.has_context());
    EXPECT_FALSE(post(&other, 0, 0, 1));
    t.reset();
    t.read_packets();
    EXPECT_EQ(t.packet_count(), 0);
    t.add_sample(5, 6, 0);
    ASSERT_TRUE(t.next_packet());
    EXPECT_EQ(t.x, 5);
    EXPECT_EQ(t.y, 6);
    EXPECT_FALSE(t.next_packet());
}

TEST_F(TabletBase, ContextClosesWithTheReaderOrTheWindow)
{
    {
        // Destroying the reader closes its context, so later posts to the window fail.
        zk::c_tablet_base t(&window);
    }
    EXPECT_FALSE(post(&window, 0, 0, 1));

    auto* w = new QObject;
    zk::c_tablet_base t(w);
    // Deleting the window first also closes the context while the reader still exists.
    delete w;
    EXPECT_FALSE(t.has_context());
    t.reset();
    t.read_packets();
    EXPECT_EQ(t.packet_count(), 0);
}

TEST_F(TabletBase, ReusedPacketsCarryNothingOld)
{
    zk::c_tablet_base t(&window);
    t.reset();
    post(&window, 1, 1, 1.0, 999);
    t.read_packets();
    t.reset(); // the tablet packet goes back to the pool
    t.add_sample(7, 8, 0);
    ASSERT_TRUE(t.next_packet());
    // Time, status and cursor of the recycled packet are zeroed, not left over from the tablet
    // event with time 999.
    EXPECT_EQ(t.time, 0);
    EXPECT_EQ(t.status, 0u);
    EXPECT_EQ(t.queue().at(0)->cursor, 0u);
}

TEST_F(TabletBase, PoolDoesNotGrowOverStrokes)
{
    zk::c_tablet_base t(&window);
    int total_after_first = -1;
    for (int stroke = 0; stroke < 5; ++stroke) {
        t.reset();
        for (int i = 0; i < 20; ++i) {
            post(&window, i, i, 0.5);
            t.read_packets();
            t.add_sample(i, i, 0);
        }
        while (t.next_packet()) {
        }
        // Queue plus pool counts every packet the reader holds. The total must not change across
        // strokes, which shows that reset recycles packets instead of allocating new ones.
        const int total = t.queue().count() + t.pool().count();
        if (total_after_first < 0)
            total_after_first = total;
        EXPECT_EQ(total, total_after_first);
    }
    // Twenty tablet packets plus twenty added samples in one stroke give 40.
    EXPECT_EQ(total_after_first, 40);
}
