#!/usr/bin/env bash
# Installs everything Doskel needs to build, run and test on Debian bookworm.
# Idempotent: a machine that has it all spends a second here.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libjavascriptcoregtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libfontconfig-dev
  nlohmann-json3-dev libtomlplusplus-dev
  libsqlite3-dev libsqlitecpp-dev
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libasio-dev
  libsodium-dev libargon2-dev libsecret-1-dev gnome-keyring libsecret-tools libre2-dev libicu-dev
  libhowardhinnant-date-dev uuid-dev
  libzip-dev libexpat1-dev libpoppler-cpp-dev libcairo2-dev libvips-dev libgmime-3.0-dev
  libcsv-dev libfreexl-dev
  libpq-dev postgresql
  freetds-dev freetds-bin python3-pymssql
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver dbus dbus-daemon dbus-x11 dunst
  openbox x11-xserver-utils x11-utils xdotool python3 python3-aiosmtpd dovecot-imapd
  libetpan20 libgumbo-dev
  nodejs sqlite3
  clang-15 libfuzzer-15-dev clang-format-15
  openssl
  libheif-dev imagemagick libheif-examples
  libjpeg-dev
  libespeak-ng-dev espeak-ng-data python3-onnx
  jackd2 librtmidi-dev libarchive-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "install: apt-get install ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# libetpan's headers: libetpan-dev would replace libcurl4-openssl-dev by
# libcurl4-gnutls-dev, so its package is unpacked under the build folder
# instead (same version as the runtime library) and never installed.
etpan=build/deps/libetpan
if [ ! -f "$etpan/usr/include/libetpan/mailimap.h" ]; then
  echo "install: libetpan-dev headers into $etpan"
  download=$(mktemp -d)
  chmod 755 "$download"
  chown _apt "$download" 2>/dev/null || true
  (cd "$download" && apt-get download -q "libetpan-dev=$(dpkg-query -W -f='${Version}' libetpan20)")
  mkdir -p "$etpan"
  dpkg-deb -x "$download"/libetpan-dev_*.deb "$etpan"
  rm -rf "$download"
fi

# JavaScript packages, only when the lock file changed since the last install.
stamp=node_modules/.doskel-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
