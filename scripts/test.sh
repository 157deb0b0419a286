#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (and each benchmark
# briefly); then builds the tests again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them once more (skip that pass with ZK_SKIP_SANITIZE=1). Between the two, the
# golden replay test runs on the replay path built for x86-64-v3 and with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
# The golden replay again on the replay path built for x86-64-v3 and with clang.
bash scripts/golden_builds.sh

if [ "${ZK_SKIP_SANITIZE:-0}" != 1 ]; then
  ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
  cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=ON -DZK_BUILD_BENCH=OFF
  cmake --build "$ASAN_DIR" -j"$(nproc)"
  supp="$PWD/tests/lsan.supp"
  (cd "$ASAN_DIR" && LSAN_OPTIONS="suppressions=$supp" UBSAN_OPTIONS="print_stacktrace=1" \
     ctest --output-on-failure -j"$(nproc)" --timeout 900)
fi
