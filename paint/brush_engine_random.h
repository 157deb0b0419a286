// The brush engine's random numbers.
//
// Replays must give the same pixels on every client, so the engine draws its
// "random" numbers from one fixed table of 32768 values in 0..32767 through an
// index that each engine carries from stroke to stroke; no clock, no seed.
// The table starts 24258, 5578, 29245, 16213; the rest comes from a fixed
// 32-bit linear congruential sequence computed at compile time.
#pragma once

#include <cstdint>

constexpr int brush_random_table_size = 32768;

// Entry i of the table.
uint16_t brush_random_entry(int i);

// The engine's index into the table.
class c_brush_random {
public:
    // Advances the index by one (back to 0 at 32768) and returns twice the entry
    // at the new index (0..65534). A fresh generator's first draw is twice entry 1.
    int next_random();
    int index() const { return m_index; }
    void set_index(int i) { m_index = (i >= 0 && i < brush_random_table_size) ? i : 0; }

private:
    int m_index = 0;
};
