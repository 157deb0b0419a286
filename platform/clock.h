#pragma once
// The millisecond clock that stands in for the multimedia timer: a monotonic
// count of milliseconds, wrapping at 2^32 like the 32-bit clock it replaces.
// Deadline comparisons go through deadline_passed(), which is safe across the wrap.
#include <cstdint>
#include <functional>

namespace zk {

uint32_t now_ms();

// True once `now` has reached or passed `deadline` (both on the wrapping clock).
inline bool deadline_passed(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// Tests replace the clock; an empty function restores the real one.
void set_clock_for_test(std::function<uint32_t()> clock);

} // namespace zk
