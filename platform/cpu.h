#pragma once
// Processor feature test for choosing the vector kernels once at start-up. On
// x86-64 SSE2 is always present; elsewhere the answer is false and the plain kernels
// run. Tests call both kernel paths directly.
namespace zk::sys {

bool cpu_has_sse2();

} // namespace zk::sys
