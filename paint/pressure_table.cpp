#include "paint/pressure_table.h"

#include <algorithm>
#include <cmath>

#include "base/spline.h"

// Entries are made as tables are built (8 KB each): a brush engine that never
// paints, like that of a user who only chats, holds none.
c_prs_table_cache_list::c_prs_table_cache_list() = default;

c_prs_table_cache_list::~c_prs_table_cache_list() = default;

c_prs_table_cache* c_prs_table_cache_list::find(const std::string& text)
{
    for (int i = size() - 1; i >= 0; --i) {
        if (m_entries[size_t(i)]->valid && m_entries[size_t(i)]->key == text) {
            auto e = std::move(m_entries[size_t(i)]);
            m_entries.erase(m_entries.begin() + i);
            m_entries.push_back(std::move(e));
            return m_entries.back().get();
        }
    }
    return nullptr;
}

c_prs_table_cache* c_prs_table_cache_list::take_oldest()
{
    // Until the list is full a fresh entry is the oldest one: the same order a
    // list made full of fresh entries would give.
    if (size() < capacity) {
        m_entries.push_back(std::make_unique<c_prs_table_cache>());
        return m_entries.back().get();
    }
    auto e = std::move(m_entries.front());
    m_entries.erase(m_entries.begin());
    m_entries.push_back(std::move(e));
    return m_entries.back().get();
}

void sample_pressure_curve(pressure_table& table, const std::string& text)
{
    std::unique_ptr<zk::c_spline> curve(zk::c_spline::from_text(text));
    for (int i = 0; i <= g_pressure_levels; ++i) {
        double v = curve ? curve->value_at(double(i) / g_pressure_levels) : double(i) / g_pressure_levels;
        if (!(v >= 0.0)) // also NaN
            v = 0.0;
        if (v > 1.0)
            v = 1.0;
        table[size_t(i)] = static_cast<uint16_t>(g_pressure_levels * v);
    }
}

void build_pressure_table(pressure_table& table, const std::string& text, c_prs_table_cache_list& list)
{
    if (c_prs_table_cache* hit = list.find(text)) {
        table = hit->table;
        return;
    }
    c_prs_table_cache* e = list.take_oldest();
    e->key = text;
    sample_pressure_curve(table, text);
    e->table = table;
    e->valid = true;
}

double pressure_to_size(double base, double p, double min_size, bool anti_alias)
{
    double r = base * min_size / 100 + (1 - min_size / 100) * base * p / g_pressure_levels;
    r = std::min(r, base);
    if (!anti_alias)
        r = std::max(r, 0.5);
    return r;
}
