#!/usr/bin/env bash
# Installs what is missing, builds and starts the programs that exist: the relay
# server, the painting chat ZelkChat and the paint-only ZelkPaint.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only the programs, their resources and the video module: the tests and
# benchmarks are built by scripts/test.sh.
BUILD_TARGET=zk_programs bash scripts/build.sh
BIN=${BUILD_DIR:-build}/bin
pids=()
for program in ZelkChatServer ZelkChat ZelkPaint; do
  if [ -x "$BIN/$program" ]; then
    "$BIN/$program" &
    pids+=($!)
  fi
done
if ((${#pids[@]} == 0)); then
  echo "No program was built in $BIN." >&2
  exit 1
fi
wait "${pids[@]}"
