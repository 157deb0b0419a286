#pragma once
// Pen tablet base. zk::c_tablet_base opens one tablet context for a window, turns the
// pen's packets into zk::c_packet samples with pressure on the program's 0..4096
// scale, queues them and hands them out one by one. The freehand tool also feeds
// mouse samples into the same queue, so strokes work without a tablet.
//
// The packets come from Qt's tablet events: the window that receives a tablet event
// posts it with zk::tablet_post_packet, which appends it to the driver queue of the
// context opened on that window (none: the packet is dropped). A driver queue holds
// at most tablet_queue_size packets; when it is full the oldest packet is dropped.
// Positions are Qt global (screen) coordinates with sub-pixel precision, the same
// system as QWidget::mapToGlobal. Pressure: Qt's 0..1 pressure times the device's
// maximum is the packet's normal pressure; the sample's pressure is
// normal * 4096 / maximum - 1, raised to 0 (full pressure gives 4095).
//
// Packets are owned by the reader: the free pool is a stack that never shrinks and
// packets move between the pool and the queues; the destructor deletes them all.
#include <QObject>
#include <QPointF>
#include <QTabletEvent>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/ptrvector.h"

namespace zk {

// A packet as the window received it.
struct tablet_raw_packet {
    double x = 0, y = 0; // global position in screen pixels
    double pressure = 0; // 0..1
    uint64_t time = 0;   // milliseconds
    unsigned buttons = 0;
    uint32_t cursor = 0;           // physical cursor (pen, eraser) id
    int cursor_type = 0;           // QPointingDevice::PointerType
    double tilt_x = 0, tilt_y = 0; // degrees
};

constexpr int tablet_queue_size = 32;

// Status bits of a packet.
enum : uint32_t { tps_proximity = 0x01, tps_invert = 0x10 };

// Posts a packet to the context opened on the window; false when there is none.
bool tablet_post_packet(const QObject* window, const tablet_raw_packet& raw);
// The packet a Qt tablet event carries.
tablet_raw_packet tablet_packet_from_event(const QTabletEvent& e);
inline bool tablet_post_event(const QObject* window, const QTabletEvent& e)
{
    return tablet_post_packet(window, tablet_packet_from_event(e));
}

// The device's maximum pressure (4096 unless a test sets another).
void tablet_set_device_max_pressure(double max);
double tablet_device_max_pressure();

// Where the newest-packet reader takes the pointer position from (QCursor::pos by
// default; an empty function restores it).
void tablet_set_cursor_pos_source(std::function<QPointF()> source);

// One tablet or mouse sample.
class c_packet {
public:
    virtual ~c_packet() = default;
    // Back to the state of a new packet.
    void clear() { *this = c_packet(); }

    uint32_t status = 0;
    double first_x = 0, first_y = 0;
    double x = 0, y = 0;
    double pressure = 0;
    double time = 0;
    int azimuth = 0, altitude = 0;
    uint32_t cursor = 0;
};

// A list of packets; it does not delete them.
class c_packets {
public:
    virtual ~c_packets() = default;
    int count() const { return m_v.size(); }
    c_packet* at(int i) const { return m_v.at(i); }
    void push_back(c_packet* p) { m_v.push_back(p); }
    c_packet* back() { return m_v.back(); }
    void pop_back() { m_v.pop_back(); }
    void resize(int n) { m_v.resize(n); }

private:
    ptrvector<c_packet> m_v;
};

// 1: every queued packet with its own position; 0: only the newest, at the pointer.
extern unsigned char g_tablet_all_packets;
extern int g_pressure_levels;

class c_tablet_base {
public:
    explicit c_tablet_base(const QObject* window);
    virtual ~c_tablet_base();
    c_tablet_base(const c_tablet_base&) = delete;
    c_tablet_base& operator=(const c_tablet_base&) = delete;

    virtual void reset();
    virtual void read_packets(int = 0, int = 0);
    virtual void begin_stroke();
    virtual int packet_count() { return m_queue.count(); }
    virtual bool next_packet();

    // Appends a mouse sample (a fresh packet) at a screen position.
    void add_sample(int x, int y, int pressure);
    // Moves every packet of the list onto the pool, last first.
    void recycle(c_packets& list);
    c_packet* take_packet();

    // Whether a context is open (a window was given).
    bool has_context() const { return m_window != nullptr; }

    // The current sample.
    double x = 0, y = 0, pressure = 0, time = 0;
    uint32_t status = 0;
    // Set by the freehand tool while a stroke is open.
    bool stroke = false;

    c_packets& queue() { return m_queue; }
    c_packets& pool() { return m_pool; }
    int read_index() const { return m_read; }
    int taken() const { return m_taken; }
    double max_pressure() const { return m_max_pressure; }
    bool correction() const { return m_correction; }

protected:
    c_packets m_queue;
    c_packets m_pool;
    c_packets m_second;
    int m_taken = 0;
    int m_read = 0;
    double m_max_pressure = 0;
    bool m_correction = false;

private:
    friend bool tablet_post_packet(const QObject*, const tablet_raw_packet&);
    void read_all();
    void read_newest();
    // Pressure on the 0..4096 scale; false when the maximum makes it meaningless.
    bool scaled_pressure(const tablet_raw_packet& raw, int index, double& v) const;
    c_packet* packet_from(const tablet_raw_packet& raw, double v);
    void place(c_packet* p);
    void close_context();

    const QObject* m_window;
    QMetaObject::Connection m_window_gone;
    std::vector<tablet_raw_packet> m_driver; // the context's packet queue
};

} // namespace zk
