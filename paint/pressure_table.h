// Pressure tables of the brush engine.
//
// A brush maps pen pressure through curves the user edits (the pressure-curve
// texts 201..205 of a brush record). At each stroke start the engine turns
// every changed curve text into a table of 4097 entries indexed by pressure,
// and keeps the last 20 tables built for each curve slot so that switching
// between brushes does not rebuild them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Pressure full scale.
constexpr int g_pressure_levels = 4096;

using pressure_table = std::array<uint16_t, g_pressure_levels + 1>;

// One cached table and its curve text (the key).
struct c_prs_table_cache {
    pressure_table table{};
    std::string key = ".";
    bool valid = false; // an entry that was never built matches no text
};

// Up to twenty cached tables of one curve slot, from least to most recently
// used; an entry is made when the first table goes into it.
class c_prs_table_cache_list {
public:
    static constexpr int capacity = 20;

    c_prs_table_cache_list();
    virtual ~c_prs_table_cache_list();

    // The entry built from text, moved to the most recent end; none on a miss.
    c_prs_table_cache* find(const std::string& text);
    // The least recently used entry, now the most recent one.
    c_prs_table_cache* take_oldest();

    int size() const { return int(m_entries.size()); }
    const c_prs_table_cache* at(int i) const { return m_entries[size_t(i)].get(); }

private:
    std::vector<std::unique_ptr<c_prs_table_cache>> m_entries;
};

// Samples the curve of text into table: entry i = 4096 × curve(i/4096) clamped
// to 0..1, truncated. A cached table is copied when the list holds one.
void build_pressure_table(pressure_table& table, const std::string& text, c_prs_table_cache_list& list);

// Fills table from a curve text without any cache.
void sample_pressure_curve(pressure_table& table, const std::string& text);

// r = base × m/100 + (1 − m/100) × base × p/4096, at most base; at least 0.5
// without anti-aliasing.
double pressure_to_size(double base, double p, double min_size, bool anti_alias);
