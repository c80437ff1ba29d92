#!/usr/bin/env bash
# Renders the application mark art/icon.svg with headless Chromium into ui/icons/256.png,
# ui/icons/512.png, ui/favicon.ico (PNG images at 16, 32, 48 and 256 px) and, for the Linux
# package's icon theme, packaging/icons/16.png, 32.png and 48.png. The .ico is also the
# Windows program's icon resource. Needs Debian's chromium and Node.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source_svg="$root/art/icon.svg"
chromium="${CHROMIUM:-/usr/bin/chromium}"

[ -f "$source_svg" ] || { echo "icons.sh: $source_svg is missing" >&2; exit 1; }
[ -x "$chromium" ] || { echo "icons.sh: no Chromium at $chromium (apt-get install chromium)" >&2; exit 1; }
command -v node >/dev/null || { echo "icons.sh: node is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Sizes up to this one use the icon's small variant: full tile, larger nodes, thicker lines.
small_up_to=32

render() {
  local size=$1 class=""
  [ "$size" -le "$small_up_to" ] && class=' class="small"'
  # The SVG goes inline rather than through <img> so that the root class reaches its style sheet.
  {
    printf '<!doctype html><html><head><meta charset="utf-8"><style>'
    printf 'html,body{margin:0;padding:0;background:transparent;overflow:hidden}'
    printf 'svg{display:block;width:%dpx;height:%dpx}' "$size" "$size"
    printf '</style></head><body>'
    sed "0,/<svg /s//<svg${class} /" "$source_svg"
    printf '</body></html>'
  } > "$work/icon-$size.html"

  # A fresh profile per run: nothing read from or left in the user's own Chromium profile.
  if ! "$chromium" --headless --no-sandbox --disable-gpu --disable-background-networking \
      --disable-component-update --no-first-run --disable-sync --hide-scrollbars \
      --force-device-scale-factor=1 --user-data-dir="$work/profile" \
      --default-background-color=00000000 --window-size="$size,$size" \
      --screenshot="$work/$size.png" "file://$work/icon-$size.html" \
      >"$work/chromium.log" 2>&1 || [ ! -s "$work/$size.png" ]; then
    cat "$work/chromium.log" >&2
    echo "icons.sh: Chromium did not render the $size px icon" >&2
    exit 1
  fi
  # Chromium silently clamps odd window sizes; the screenshot must be exactly the size asked for.
  node -e '
    const d = require("fs").readFileSync(process.argv[1]);
    const w = d.readUInt32BE(16), h = d.readUInt32BE(20), want = Number(process.argv[2]);
    if (d.toString("latin1", 1, 4) !== "PNG" || w !== want || h !== want) {
      console.error(`icons.sh: ${process.argv[1]} is ${w}x${h}, not ${want}x${want}`);
      process.exit(1);
    }' "$work/$size.png" "$size"
}

for size in 16 32 48 256 512; do render "$size"; done

mkdir -p "$root/ui/icons"
cp "$work/256.png" "$root/ui/icons/256.png"
cp "$work/512.png" "$root/ui/icons/512.png"
mkdir -p "$root/packaging/icons"
for size in 16 32 48; do cp "$work/$size.png" "$root/packaging/icons/$size.png"; done
node "$root/scripts/ico_pack.mjs" "$root/ui/favicon.ico" \
  "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png"

echo "icons.sh: wrote ui/icons/256.png ui/icons/512.png ui/favicon.ico (16, 32, 48, 256) and packaging/icons/{16,32,48}.png from art/icon.svg"
