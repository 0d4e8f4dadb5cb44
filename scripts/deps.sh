#!/usr/bin/env bash
# Installs what building, running and testing the game needs on a Debian 12 machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core librsvg2-bin imagemagick
  xvfb xauth
  file  # the Debian package's library dependencies are found with it (cpack)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js and npm (for the test store server) may come from elsewhere than Debian's packages,
# bundled together; ask Debian for them only when the commands are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The CouchDB-protocol test server, pinned in tools/couch/package.json.
here=$(cd "$(dirname "$0")/.." && pwd)
# Checked by its program, so that an install cut short is done again.
if [ -f "$here/tools/couch/package.json" ] &&
   [ ! -x "$here/tools/couch/node_modules/.bin/pouchdb-server" ]; then
  (cd "$here/tools/couch" && npm ci --no-audit --no-fund --loglevel=error)
fi
