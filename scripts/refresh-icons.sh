#!/usr/bin/env bash
# Refreshes assets/icons/ from the pinned lucide-static npm package: copies the icons named in
# assets/icons/icons.txt and the package's licence, and rewrites the resource file that ships them.
set -euo pipefail

VERSION="${LUCIDE_VERSION:-1.62.0}"
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/assets/icons"
qrc="$root/src/presentation/theme/ulvo_icons.qrc"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "lucide-static@$VERSION" >/dev/null)
tar -xzf "$work/lucide-static-$VERSION.tgz" -C "$work"

missing=0
names=()
while read -r name; do
  name="${name%%#*}"
  name="$(echo "$name" | tr -d '[:space:]')"
  [ -z "$name" ] && continue
  src="$work/package/icons/$name.svg"
  if [ ! -f "$src" ]; then
    echo "missing in lucide-static $VERSION: $name" >&2
    missing=1
    continue
  fi
  names+=("$name")
done < "$dest/icons.txt"
[ "$missing" = 0 ] || exit 1

find "$dest" -name '*.svg' -delete
for name in "${names[@]}"; do
  cp "$work/package/icons/$name.svg" "$dest/$name.svg"
done
cp "$work/package/LICENSE" "$dest/LICENSE"
echo "$VERSION" > "$dest/VERSION"

{
  echo '<!DOCTYPE RCC>'
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/morvex/icons">'
  for name in "${names[@]}"; do
    echo "    <file alias=\"$name.svg\">../../../assets/icons/$name.svg</file>"
  done
  echo '  </qresource>'
  echo '</RCC>'
} > "$qrc"
echo "copied ${#names[@]} icons from lucide-static $VERSION"
