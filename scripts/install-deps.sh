#!/usr/bin/env bash
# Installs every Debian package Morvex needs to build, run and test. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential clang cmake ninja-build pkg-config git ccache mold
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-websockets-dev qt6-svg-dev
  qt6-multimedia-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  qt6-image-formats-plugins libqt6sql6-sqlite
  qcoro-qt6-dev qtkeychain-qt6-dev gnome-keyring dbus-daemon dbus-bin dbus-x11 libsecret-tools
  librnp-dev rnp sq libssl-dev
  libmpv-dev libsqlite3-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  prosody lua5.4 openssl ca-certificates python3-slixmpp python3-websockets
  fonts-dejavu fonts-inter fonts-jetbrains-mono fonts-noto-color-emoji
  ffmpeg sox xvfb xauth
  gstreamer1.0-plugins-good gstreamer1.0-libav
  libclang-rt-14-dev
  wmdocker x11-utils libxcb1-dev
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present" >&2
  exit 0
fi

echo "install-deps: installing ${#missing[@]} packages" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
echo "install-deps: done" >&2
