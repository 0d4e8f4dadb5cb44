#!/usr/bin/env bash
# Installs what the game needs on a Debian 12 machine. Safe to run again: it installs only what is
# missing.
#   scripts/deps.sh          building, running and testing (the test store server too)
#   scripts/deps.sh --play   only building and running the game
set -euo pipefail

play_only=false
case "${1:-}" in
  "") ;;
  --play) play_only=true ;;
  *) echo "usage: scripts/deps.sh [--play]" >&2; exit 2 ;;
esac

# What the game is built from and runs on: the compiler, the libraries, the font, and what draws
# its images.
packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev
  fonts-dejavu-core librsvg2-bin imagemagick
)
if ! $play_only; then
  packages+=(
    clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    file  # the Debian package's library dependencies are found with it (cpack)
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ! $play_only; then
  # Node.js and npm (for the test store server) may come from elsewhere than Debian's packages,
  # bundled together; ask Debian for them only when the commands are missing.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

$play_only && exit 0

# The CouchDB-protocol test server, pinned in tools/couch/package.json.
here=$(cd "$(dirname "$0")/.." && pwd)
# Checked by its program, so that an install cut short is done again.
if [ -f "$here/tools/couch/package.json" ] &&
   [ ! -x "$here/tools/couch/node_modules/.bin/pouchdb-server" ]; then
  (cd "$here/tools/couch" && npm ci --no-audit --no-fund --loglevel=error)
fi
