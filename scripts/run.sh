#!/usr/bin/env bash
# Installs what is missing, builds and starts the programs that exist.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BIN=${BUILD_DIR:-build}/bin
started=0
if [ -x "$BIN/ZelkChatServer" ]; then "$BIN/ZelkChatServer" & started=1; fi
if [ -x "$BIN/ZelkChat" ]; then "$BIN/ZelkChat" & started=1; fi
if [ "$started" = 0 ]; then
  echo "Built the libraries and tests; the programs ZelkChat and ZelkChatServer are not part of this build yet."
else
  wait
fi
