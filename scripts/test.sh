#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Every source as .clang-format lays it out, before anything is built.
scripts/format.sh --check
cmake --preset asan >/dev/null
cmake --build --preset asan
# No display and no sound card are needed: the tests run the headless backend.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
ctest --preset asan "$@"
