/*
 * Turns Qt tablet events into the packet queue that a drawing context reads. Raw packets built by
 * tablet_packet_from_event are posted by window into that window's context, where m_driver holds
 * them as a bounded queue; read_packets drains it, scaling pressure and filling packets recycled
 * from a pool, and next_packet hands them out in order. A registry maps each window to one
 * context, and the stroke-cursor state is shared by all contexts; reset and begin_stroke clear it.
 * Packets move between m_queue, m_second and m_pool, and the destructor deletes all three.
 */
#include "base/tablet_base.h"

#include <QCursor>
#include <QDebug>
#include <algorithm>
#include <cmath>
#include <map>

#include "base/replay_math.h"

namespace zk {

// Nonzero makes read_packets convert every waiting raw packet; zero keeps only the newest one.
unsigned char g_tablet_all_packets = 1;
int g_pressure_levels = 4096;

namespace {

constexpr uint32_t no_cursor = 0xFFFFFFFFu;

double g_device_max_pressure = 4096;
// When set, read_newest takes positions from it instead of QCursor::pos.
std::function<QPointF()> g_cursor_pos;

// Cursor bookkeeping shared by every context.
uint32_t g_stroke_cursor = no_cursor;
double g_stroke_cursor_pressure = 0;
// While this is false, place puts every packet on m_queue, so m_second receives nothing.
const bool g_separate_cursors = false;

std::map<const QObject*, c_tablet_base*>& contexts()
{
    static std::map<const QObject*, c_tablet_base*> m;
    return m;
}

QPointF cursor_pos()
{
    if (g_cursor_pos)
        return g_cursor_pos();
    return QPointF(QCursor::pos());
}

// Pen orientation in tenths of a degree from Qt's tilt angles.
void orientation(const tablet_raw_packet& raw, int& azimuth, int& altitude)
{
    const double pi = 3.14159265358979323846;
    double az = zk::replay_atan2(raw.tilt_x, -raw.tilt_y) * 180.0 / pi;
    if (az < 0)
        az += 360.0;
    // The tilt magnitude is capped at 90 degrees: tilts of 30 and 40 give 50 and an altitude of
    // 400; tilts of 60 and 80 give 100, capped to 90, and an altitude of 0.
    const double tilt = std::min(90.0, std::sqrt(raw.tilt_x * raw.tilt_x + raw.tilt_y * raw.tilt_y));
    azimuth = int(az * 10.0);
    altitude = int((90.0 - tilt) * 10.0);
}

} // namespace

void tablet_set_device_max_pressure(double max) { g_device_max_pressure = max; }
double tablet_device_max_pressure() { return g_device_max_pressure; }
void tablet_set_cursor_pos_source(std::function<QPointF()> source) { g_cursor_pos = std::move(source); }

tablet_raw_packet tablet_packet_from_event(const QTabletEvent& e)
{
    tablet_raw_packet raw;
    raw.x = e.globalPosition().x();
    raw.y = e.globalPosition().y();
    raw.pressure = e.pressure();
    raw.time = e.timestamp();
    raw.buttons = unsigned(e.buttons());
    // The cursor id is 0 when the event has no pointing device.
    raw.cursor = e.pointingDevice() ? uint32_t(e.pointingDevice()->uniqueId().numericId()) : 0;
    raw.cursor_type = int(e.pointerType());
    raw.tilt_x = e.xTilt();
    raw.tilt_y = e.yTilt();
    return raw;
}

bool tablet_post_packet(const QObject* window, const tablet_raw_packet& raw)
{
    auto it = contexts().find(window);
    if (it == contexts().end())
        return false;
    auto& q = it->second->m_driver;
    // At tablet_queue_size entries the oldest raw packet is dropped so the newest one always fits.
    if (int(q.size()) >= tablet_queue_size)
        q.erase(q.begin());
    q.push_back(raw);
    return true;
}

c_tablet_base::c_tablet_base(const QObject* window) : m_window(window)
{
    if (!window)
        return;
    // Replaces any earlier context registered for this window; close_context later removes the
    // entry only while it still points to this object.
    contexts()[window] = this;
    // The context closes with its window.
    m_window_gone = QObject::connect(window, &QObject::destroyed, [this] { close_context(); });
}

void c_tablet_base::close_context()
{
    auto it = contexts().find(m_window);
    if (it != contexts().end() && it->second == this)
        contexts().erase(it);
    m_window = nullptr;
    m_driver.clear();
}

c_tablet_base::~c_tablet_base()
{
    // Disconnects first so the destroyed handler cannot call close_context on an object being
    // deleted.
    QObject::disconnect(m_window_gone);
    close_context();
    for (c_packets* list : {&m_queue, &m_pool, &m_second}) {
        for (int i = 0; i < list->count(); ++i)
            delete list->at(i);
        list->resize(0);
    }
}

void c_tablet_base::reset()
{
    m_max_pressure = g_device_max_pressure;
    g_stroke_cursor_pressure = 0;
    g_stroke_cursor = no_cursor;
    m_taken = 0;
    m_correction = true;
    m_read = 0;
    // Packets go back to the pool instead of being freed; only the destructor frees them.
    recycle(m_queue);
    recycle(m_second);
}

void c_tablet_base::begin_stroke()
{
    g_stroke_cursor_pressure = 0;
    g_stroke_cursor = no_cursor;
    m_correction = false;
    // With m_taken at zero, scaled_pressure caps the first pressure of the next batch at 0.1.
    m_taken = 0;
}

bool c_tablet_base::next_packet()
{
    // m_read moves forward through m_queue; only reset sets it back to zero.
    if (m_read >= m_queue.count())
        return false;
    const c_packet* p = m_queue.at(m_read++);
    x = p->x;
    y = p->y;
    pressure = p->pressure;
    status = p->status;
    time = p->time;
    return true;
}

c_packet* c_tablet_base::take_packet()
{
    if (m_pool.count() == 0)
        return new c_packet;
    c_packet* p = m_pool.back();
    m_pool.pop_back();
    return p;
}

void c_tablet_base::recycle(c_packets& list)
{
    while (list.count() > 0) {
        m_pool.push_back(list.back());
        list.pop_back();
    }
}

void c_tablet_base::add_sample(int sx, int sy, int sp)
{
    c_packet* p = take_packet();
    p->clear(); // a reused packet carries nothing of its previous sample
    p->x = p->first_x = sx;
    p->y = p->first_y = sy;
    p->pressure = sp;
    m_queue.push_back(p);
}

void c_tablet_base::read_packets(int, int)
{
    if (g_tablet_all_packets)
        read_all();
    else
        read_newest();
}

bool c_tablet_base::scaled_pressure(const tablet_raw_packet& raw, int index, double& v) const
{
    const double max = m_max_pressure;
    if (std::isnan(max)) {
        qDebug() << "nan";
        return false;
    }
    if (max == 0)
        return false;
    // max cancels out, so v is raw.pressure * 4096 - 1: a pressure of 0.5 gives 2047, 1.0 gives
    // 4095, and 0 gives -1, which is clamped to 0.
    const double normal = raw.pressure * max;
    v = normal * 4096.0 / max - 1.0;
    if (v < 0)
        v = 0;
    // read_newest passes n - 1 as the index, so this cap applies there only when a single packet
    // was waiting.
    if (index == 0 && m_taken == 0)
        v = std::min(v, 0.1);
    return true;
}

c_packet* c_tablet_base::packet_from(const tablet_raw_packet& raw, double v)
{
    c_packet* p = take_packet();
    p->clear();
    // An eraser pointer adds tps_invert to the proximity flag.
    p->status = uint32_t(tps_proximity) |
                (raw.cursor_type == int(QPointingDevice::PointerType::Eraser) ? uint32_t(tps_invert) : 0u);
    p->pressure = v;
    p->time = double(raw.time);
    orientation(raw, p->azimuth, p->altitude);
    p->cursor = raw.cursor;
    return p;
}

void c_tablet_base::place(c_packet* p)
{
    if (g_separate_cursors && g_stroke_cursor_pressure > 0 && p->cursor != g_stroke_cursor)
        m_second.push_back(p);
    else
        m_queue.push_back(p);
}

void c_tablet_base::read_all()
{
    const int n = std::min<int>(int(m_driver.size()), tablet_queue_size);
    std::vector<tablet_raw_packet> buf(m_driver.begin(), m_driver.begin() + n);
    // The batch leaves m_driver before it is converted, so when scaled_pressure fails, the rest of
    // the batch is not queued.
    m_driver.erase(m_driver.begin(), m_driver.begin() + n);
    for (int i = 0; i < n; ++i) {
        double v = 0;
        if (!scaled_pressure(buf[size_t(i)], i, v))
            return;
        c_packet* p = packet_from(buf[size_t(i)], v);
        p->x = p->first_x = buf[size_t(i)].x;
        p->y = p->first_y = buf[size_t(i)].y;
        // The first packet with positive pressure claims the stroke for its cursor; once that
        // cursor's pressure drops back to 0, another cursor can claim it.
        if (v > 0 && g_stroke_cursor_pressure == 0)
            g_stroke_cursor = p->cursor;
        if (p->cursor == g_stroke_cursor)
            g_stroke_cursor_pressure = v;
        ++m_taken;
        place(p);
    }
}

void c_tablet_base::read_newest()
{
    const int n = std::min<int>(int(m_driver.size()), tablet_queue_size);
    if (n == 0)
        return;
    // Only the newest packet is converted; the older ones in the batch are discarded.
    const tablet_raw_packet newest = m_driver[size_t(n - 1)];
    m_driver.erase(m_driver.begin(), m_driver.begin() + n);
    double v = 0;
    if (!scaled_pressure(newest, n - 1, v))
        return;
    c_packet* p = packet_from(newest, v);
    // The position comes from the cursor source, not from the packet.
    const QPointF pos = cursor_pos();
    p->x = p->first_x = pos.x();
    p->y = p->first_y = pos.y();
    // A cursor is chosen only while none owns the stroke; g_stroke_cursor_pressure is not updated
    // on this path.
    if (g_stroke_cursor == no_cursor)
        g_stroke_cursor = p->cursor;
    ++m_taken;
    place(p);
}

} // namespace zk
