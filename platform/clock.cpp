/*
 * Reads the steady clock in milliseconds, cut to 32 bits, unless a test has installed its own
 * clock function.
 */
#include "platform/clock.h"

#include <chrono>

namespace zk {

namespace {
std::function<uint32_t()>& test_clock()
{
    static std::function<uint32_t()> clock;
    return clock;
}
} // namespace

uint32_t now_ms()
{
    // An empty function converts to false, so the real clock runs.
    if (auto& c = test_clock())
        return c();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void set_clock_for_test(std::function<uint32_t()> clock) { test_clock() = std::move(clock); }

} // namespace zk
