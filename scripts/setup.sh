#!/usr/bin/env bash
# Installs the Debian packages and Node modules the build and the tests need.
# Idempotent: it asks apt only for what is missing, and npm only when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libvips-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang
  xvfb xauth webkit2gtk-driver chromium
  nginx socat minisign python3 imagemagick
  xclip
  # The tray tests: a private session bus and a stand-in tray watcher on it (Python's GObject
  # bindings for Debian's python3).
  dbus-daemon python3-gi
  # The page's Chinese text and its emoji (the picker's and messages'): a CJK font and a colour
  # emoji font, the ones the stylesheet names for Linux.
  fonts-wqy-microhei fonts-noto-color-emoji
  libvips-tools
  dpkg-dev desktop-file-utils lintian
  # Video in the page: WebKitGTK plays media through GStreamer (phones send H.264 and AAC);
  # the tools make the test videos.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-gl gstreamer1.0-tools
)
# Node.js may come from outside Debian (with its own npm); ask apt for it only when absent.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    cp web/package-lock.json "$stamp"
  fi
fi
