#!/usr/bin/env bash
# Renders assets/brand/app_icon.svg (our own drawing) to assets/brand/app_icon_512.png with the
# gallery tool. Run after editing the SVG; needs a configured build folder (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target morvex_ui_gallery
QT_QPA_PLATFORM=offscreen "$build/tests/presentation/morvex_ui_gallery" --render-svg \
  "$root/assets/brand/app_icon.svg" "$root/assets/brand/app_icon_512.png" 512
echo "wrote assets/brand/app_icon_512.png"
