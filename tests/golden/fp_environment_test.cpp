// The floating-point environment a replay runs in. A program linked with
// fast-math (a packager's -ffast-math reaching the link line) starts with
// flush-to-zero and denormals-are-zero turned on for the whole process, which
// would change what the replay computes from a tiny value; the build keeps
// fast-math off at link time. This binary links the replay libraries as the
// programs do, and scripts/golden_builds.sh builds it with -ffast-math.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

TEST(FpEnvironment, SubnormalsAreNeitherFlushedNorTakenAsZero)
{
#if defined(__x86_64__) || defined(__i386__)
    const unsigned csr = _mm_getcsr();
    EXPECT_EQ(csr & 0x8000u, 0u) << "flush-to-zero is on (MXCSR " << std::hex << csr << ")";
    EXPECT_EQ(csr & 0x0040u, 0u) << "denormals-are-zero is on (MXCSR " << std::hex << csr << ")";
#endif
    // The same seen from the arithmetic (any processor): a result below DBL_MIN
    // stays subnormal (no flush), and a subnormal operand counts (no DAZ).
    volatile double smallest_normal = DBL_MIN;
    const double half = smallest_normal / 2.0;
    EXPECT_EQ(std::fpclassify(half), FP_SUBNORMAL);
    volatile double subnormal = half;
    const double twice = subnormal + subnormal;
    EXPECT_EQ(twice, DBL_MIN);
}
