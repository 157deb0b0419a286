/*
 * Turns queued pen samples into corrected ones, one per next_packet call. The constructor fills
 * two families of ten correction tables from the constant rows below, leaving level 0 empty;
 * m_read indexes the next sample of m_queue to hand out. next_packet hands out the first sample at
 * once, and every sample when correction is off. Otherwise it asks needs_more_packets whether to
 * wait; if not, it smooths the waiting samples in place and copies the one at m_read into the
 * base's fields.
 */
#include "paint/tablet.h"

#include <algorithm>
#include <cmath>

#include "base/types.h"

namespace {

// Only the first n entries of d (path length in pixels) and c (sample count) are used; the rest
// stay zero.
struct table_row {
    int n;
    double d[9];
    int c[9];
};

// Entries (distance:count) of levels 1..9; level 0 has none.
const table_row k_first[9] = {
    {1, {10}, {1}},
    {3, {10, 20, 30}, {3, 2, 1}},
    {4, {10, 20, 30, 50}, {5, 3, 2, 1}},
    {5, {10, 20, 30, 50, 70}, {7, 5, 3, 2, 1}},
    {5, {10, 20, 30, 50, 70}, {10, 7, 5, 3, 2}},
    {6, {10, 20, 30, 50, 70, 100}, {15, 10, 8, 6, 4, 2}},
    {7, {10, 20, 30, 50, 70, 100, 150}, {20, 15, 10, 8, 5, 3, 2}},
    {8, {10, 20, 30, 50, 70, 100, 150, 200}, {25, 18, 14, 12, 9, 7, 5, 4}},
    {9, {10, 20, 30, 50, 70, 100, 150, 200, 300}, {40, 30, 20, 15, 10, 8, 6, 5, 4}},
};

const table_row k_second[9] = {
    {1, {10}, {1}},
    {3, {10, 20, 30}, {3, 2, 1}},
    {5, {10, 20, 30, 40, 50}, {9, 6, 4, 2, 1}},
    {5, {10, 20, 30, 50, 70}, {14, 9, 5, 2, 1}},
    {5, {10, 20, 30, 50, 70}, {22, 16, 10, 5, 2}},
    {6, {10, 20, 30, 50, 70, 100}, {30, 22, 16, 10, 5, 2}},
    {7, {10, 20, 30, 50, 70, 100, 150}, {40, 30, 22, 16, 10, 5, 2}},
    {8, {10, 20, 30, 50, 70, 100, 150, 200}, {53, 40, 30, 22, 16, 10, 5, 4}},
    {9, {10, 20, 30, 50, 70, 100, 150, 200, 300}, {70, 53, 40, 30, 22, 16, 10, 5, 4}},
};

// One pair per level of the second family, copied into that table's weight1 and weight2.
const double k_second_weights[9][2] = {
    {1.0, 1.0}, {1.0, 1.0}, {0.9, 0.65}, {0.76, 0.45}, {0.62, 0.3}, {0.5, 0.2}, {0.42, 0.13}, {0.35, 0.08}, {0.3, 0.05},
};

// Moves the middle sample a little towards its neighbours.
void smooth(const zk::c_packet* prev, zk::c_packet* mid, const zk::c_packet* next)
{
    // The weights add up to 1, so evenly spaced samples stay put: prev 0, mid 10, next 20 gives 0
    // + 9.8 + 0.2 = 10.
    mid->x = 0.01 * prev->x + 0.98 * mid->x + 0.01 * next->x;
    mid->y = 0.01 * prev->y + 0.98 * mid->y + 0.01 * next->y;
    mid->pressure = 0.01 * prev->pressure + 0.98 * mid->pressure + 0.01 * next->pressure;
}

} // namespace

c_tablet::c_tablet(const QObject* window) : zk::c_tablet_base(window)
{
    // Level 0 gets no entries, so needs_more_packets never holds a sample back at that level.
    for (int level = 1; level < levels; ++level) {
        const table_row& a = k_first[level - 1];
        const table_row& b = k_second[level - 1];
        for (int i = 0; i < a.n; ++i)
            m_tables[0][level].add(a.d[i], a.c[i]);
        for (int i = 0; i < b.n; ++i)
            m_tables[1][level].add(b.d[i], b.c[i]);
        m_tables[1][level].weight1 = k_second_weights[level - 1][0];
        m_tables[1][level].weight2 = k_second_weights[level - 1][1];
    }
}

c_tablet::~c_tablet()
{
    for (int i = 0; i < m_private.count(); ++i)
        delete m_private.at(i);
    m_private.resize(0);
}

void c_tablet::set_correction_level(int level) { m_level = std::clamp(level, 0, levels - 1); }

void c_tablet::reset()
{
    zk::c_tablet_base::reset();
    recycle(m_private);
}

bool c_tablet::needs_more_packets()
{
    const int n = m_queue.count();
    if (n == 0)
        return true;
    double len = 0;
    for (int i = m_read; i + 1 < n; ++i) {
        const zk::c_packet* a = m_queue.at(i);
        const zk::c_packet* b = m_queue.at(i + 1);
        len += point_distance(a->x, a->y, b->x, b->y);
    }
    // After pen up nothing waits, so every queued sample can go out.
    if (!stroke)
        return false;
    // A sample waits while some entry wants both more path and more samples than are queued: with
    // level 2 of the first family (10:3, 20:2, 30:1), len 15 and r 2, no entry has distance > 15
    // and count > 2, so the sample goes out.
    const int r = n - m_read - 3;
    const zk::c_hosei& t = m_tables[m_family][m_level];
    for (const zk::c_hosei_data* e : t.entries)
        if (e->distance > len && e->count > r)
            return true;
    return false;
}

void c_tablet::smooth_waiting()
{
    const int n = m_queue.count();
    // Starting at m_read - 1 keeps the last handed-out sample as a fixed left neighbour; the
    // newest sample is never moved either, and with fewer than three samples no pass runs.
    const int j0 = std::max(m_read - 1, 0);
    for (int it = 0; it < 50; ++it) {
        for (int j = n - 3; j >= j0; --j)
            smooth(m_queue.at(j), m_queue.at(j + 1), m_queue.at(j + 2));
        for (int j = j0; j <= n - 3; ++j)
            smooth(m_queue.at(j), m_queue.at(j + 1), m_queue.at(j + 2));
    }
}

void c_tablet::hand_out(const zk::c_packet* p)
{
    x = p->x;
    y = p->y;
    pressure = p->pressure;
    status = p->status;
    time = p->time;
    ++m_read;
}

bool c_tablet::next_packet()
{
    if (m_read >= m_queue.count())
        return false;
    if (m_read == 0 || !m_correction) {
        hand_out(m_queue.at(m_read));
        return true;
    }
    if (needs_more_packets())
        return false;
    smooth_waiting();
    hand_out(m_queue.at(m_read));
    return true;
}
