#pragma once
// c_tablet: the tablet reader of one canvas view, with stroke smoothing. Before a
// queued sample is handed out, the samples still waiting are smoothed, and a sample
// is held back until enough samples behind it have arrived for the current
// correction level (a table of path lengths and sample counts per level). At pen up
// (the stroke flag cleared) every waiting sample is handed out without waiting.
//
// The correction level comes from a brush parameter and is clamped to the ten
// tables (0..9) whatever value it is given.
#include "base/ptrvector.h"
#include "base/tablet_base.h"

namespace zk {

struct c_hosei_data {
    double distance = 0; // pixels
    int count = 0;
};

// One correction table: entries of path length and sample count, and two weights.
class c_hosei {
public:
    virtual ~c_hosei() { entries.delete_all(); }
    c_hosei() = default;
    c_hosei(const c_hosei&) = delete;
    c_hosei& operator=(const c_hosei&) = delete;

    void add(double distance, int count) { entries.push_back(new c_hosei_data{distance, count}); }

    ptrvector<c_hosei_data> entries;
    double weight1 = 1.0;
    double weight2 = 1.0;
};

} // namespace zk

class c_tablet : public zk::c_tablet_base {
public:
    static constexpr int levels = 10;

    explicit c_tablet(const QObject* window);
    ~c_tablet() override;

    void reset() override;
    // Per-stroke state is kept: the base's begin-stroke reset does not run here.
    void begin_stroke() override {}
    bool next_packet() override;
    virtual bool needs_more_packets();

    // Level 0..9 (values outside are clamped).
    void set_correction_level(int level);
    int correction_level() const { return m_level; }
    void set_correction_type(int type) { m_type = type; }
    int correction_type() const { return m_type; }
    // 0: the first table family, otherwise the second.
    void set_table_family(int family) { m_family = family ? 1 : 0; }
    int table_family() const { return m_family; }
    const zk::c_hosei& table(int family, int level) const { return m_tables[family ? 1 : 0][level]; }

private:
    void hand_out(const zk::c_packet* p);
    void smooth_waiting();

    int m_level = 4;
    int m_type = 3;
    int m_family = 1;
    zk::c_hosei m_tables[2][levels];
    zk::c_packets m_private;
};
