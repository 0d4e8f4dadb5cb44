#!/usr/bin/env bash
# Installs what playing needs, builds the game and starts it in a window. The tests, the
# benchmarks and the test store server are left out (scripts/test.sh brings them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --play
cmake --preset play >/dev/null
cmake --build --preset play --target vesk
exec build/play/program/vesk "$@"
