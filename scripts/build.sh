#!/usr/bin/env bash
# Configures and builds into build/ (programs land in build/bin with their resources).
# Everything by default; BUILD_TARGET names one target instead (run.sh builds
# zk_programs: the programs and what they load, no test or benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
