#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (and each benchmark
# briefly); then builds the tests again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them once more (skip that pass with ZK_SKIP_SANITIZE=1). Between the two, the
# golden replay test runs on the replay path built for x86-64-v3 and with clang.
# Every build treats warnings as errors, and the tests must leave the build's program
# folder exactly as the build made it (they work on copies in folders of their own).
# The tests' deadlines (tests/deadline.h) and CTest's time-out of each test stretch
# alike by ZK_TEST_TIME_SCALE, a whole factor (1 when unset; give more on a machine
# busy with other work); the sanitizer pass, several times slower, takes three times it.
# A test that skips fails the run (CTest alone would count it as passed), named, unless
# the pass is known to leave it out (scripts/skip_check.sh lists those).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skip_check.sh
bash scripts/setup.sh
bash scripts/build.sh -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
BIN_DIR="${BUILD_DIR:-build}/bin"

# Every entry of the program folder: a checksum for each file, the kind of anything else.
bin_listing() {
  (cd "$BIN_DIR" && find . -type f -print0 | sort -z | xargs -0 sha256sum &&
     find . ! -type f -printf '%y %p\n' | sort)
}
built_listing=$(mktemp)
trap 'rm -f "$built_listing"' EXIT
bin_listing >"$built_listing"

TIME_SCALE=${ZK_TEST_TIME_SCALE:-1}
if ! [[ $TIME_SCALE =~ ^[1-9][0-9]{0,2}$ ]]; then
  echo "ZK_TEST_TIME_SCALE must be a whole factor from 1 to 999, not '$TIME_SCALE'" >&2
  exit 2
fi
run_ctest "${BUILD_DIR:-build}" "$TIME_SCALE" plain

if ! bin_listing | cmp -s "$built_listing" -; then
  echo "the tests changed the program folder $BIN_DIR; added, changed or removed:" >&2
  bin_listing | diff "$built_listing" - | sed -n 's/^[<>] [^ ]*  *//p' | sort -u >&2
  exit 1
fi

# The golden replay again on the replay path built for x86-64-v3 and with clang.
bash scripts/golden_builds.sh

if [ "${ZK_SKIP_SANITIZE:-0}" != 1 ]; then
  ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
  cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=ON -DZK_BUILD_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build "$ASAN_DIR" -j"$(nproc)"
  supp="$PWD/tests/lsan.supp"
  LSAN_OPTIONS="suppressions=$supp" UBSAN_OPTIONS="print_stacktrace=1" run_ctest "$ASAN_DIR" $((3 * TIME_SCALE)) asan
fi
