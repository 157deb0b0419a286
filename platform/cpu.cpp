/*
 * Asks the compiler's CPU feature builtins on x86; other targets report false.
 */
#include "platform/cpu.h"

namespace zk::sys {

bool cpu_has_sse2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

} // namespace zk::sys
