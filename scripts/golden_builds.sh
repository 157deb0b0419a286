#!/usr/bin/env bash
# Builds the replay-path libraries and the golden replay test again in other
# ways and runs the test on each: for x86-64-v3 (AVX2, FMA) with -O3 and a
# packager's -ffp-contract=fast -ffast-math (the targets' own options must win,
# and the link step must not turn on flush-to-zero), and with clang where
# installed. Every build must replay the checked-in sequences to the stored
# layer hashes. Only test_golden and what it links are built, with warnings as
# errors. A test of it that skips fails the run (scripts/skip_check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skip_check.sh
JOBS=${JOBS:-$(nproc)}

golden_build() { # <build dir> <cmake arguments...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZK_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS" --target test_golden
  (cd "$dir/bin" && QT_QPA_PLATFORM=offscreen ./test_golden) | tee "$dir/test_golden.out"
  gtest_skipped_tests "$dir/test_golden.out" | check_skips golden "the golden replay in $dir"
}

has_cpu_flags() { # every flag named is in /proc/cpuinfo
  local f
  for f in "$@"; do grep -qw "$f" /proc/cpuinfo || return 1; done
}

if [ "$(uname -m)" = x86_64 ] && has_cpu_flags avx2 fma bmi2 movbe f16c; then
  echo "== golden replay: gcc -O3 -march=x86-64-v3 -ffp-contract=fast -ffast-math"
  golden_build "${GOLDEN_V3_DIR:-build-golden-v3}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DCMAKE_CXX_FLAGS="-march=x86-64-v3 -ffp-contract=fast -ffast-math"
else
  echo "== golden replay: no x86-64-v3 processor here, that build is skipped"
fi

if command -v clang++ >/dev/null; then
  echo "== golden replay: clang"
  golden_build "${GOLDEN_CLANG_DIR:-build-golden-clang}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
else
  echo "== golden replay: clang is not installed, that build is skipped"
fi
