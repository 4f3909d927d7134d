#!/usr/bin/env bash
# Installs every system and front-end dependency; safe to run again (quiet when all is there).
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev lld
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libasio-dev libspdlog-dev nlohmann-json3-dev libbrotli-dev libpng-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus x11-utils xdotool procps libx11-dev
  libicu-dev liburiparser-dev
  tor curl libcurl4-openssl-dev
  libcpp-httplib-dev libsqlite3-dev sqlite3 openssl
  libpq-dev postgresql-15
  trayer xfce4-panel libglib2.0-bin libcairo2-dev libpango1.0-dev
  lintian desktop-file-utils librsvg2-bin appstream dpkg-dev file strace systemd
  nodejs
)

missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when the lock file changed since the last install.
stamp=frontend/node_modules/.hushbox-lock
if ! cmp -s frontend/package-lock.json "$stamp" 2>/dev/null; then
  echo "setup: installing front-end packages"
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  cp frontend/package-lock.json "$stamp"
fi
