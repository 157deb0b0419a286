#!/usr/bin/env bash
# Installs what is missing, builds and starts the programs that exist: the relay
# server, the painting chat ZelkChat and the paint-only ZelkPaint.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BIN=${BUILD_DIR:-build}/bin
pids=()
for program in ZelkChatServer ZelkChat ZelkPaint; do
  if [ -x "$BIN/$program" ]; then
    "$BIN/$program" &
    pids+=($!)
  fi
done
if ((${#pids[@]} == 0)); then
  echo "Built the libraries and tests; no program is part of this build." >&2
  exit 1
fi
wait "${pids[@]}"
