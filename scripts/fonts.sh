#!/usr/bin/env bash
# Fetches the page's number font, Barlow Semi Condensed at weights 500, 600 and 700, from its npm
# package and writes ui/fonts/bsc-{500,600,700}.woff2 and the licence ui/fonts/OFL.txt.
# The version is pinned so that running this again gives the same bytes. Needs npm and tar.
set -euo pipefail

package="@fontsource/barlow-semi-condensed"
version="5.3.0"

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/ui/fonts"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# npm pack prints the tarball's file name as its last line of output.
tarball="$(cd "$work" && npm pack --silent "$package@$version" | tail -n 1)"
if [ ! -f "$work/$tarball" ]; then
  echo "fonts.sh: npm pack did not produce a tarball for $package@$version" >&2
  exit 1
fi
tar -xzf "$work/$tarball" -C "$work"

mkdir -p "$out"
for weight in 500 600 700; do
  src="$work/package/files/barlow-semi-condensed-latin-$weight-normal.woff2"
  if [ ! -s "$src" ]; then
    echo "fonts.sh: $package@$version has no latin $weight woff2 ($src)" >&2
    exit 1
  fi
  # A WOFF2 file starts with the signature "wOF2"; anything else means the package changed shape.
  if [ "$(head -c 4 "$src")" != "wOF2" ]; then
    echo "fonts.sh: $src is not a WOFF2 file" >&2
    exit 1
  fi
  cp "$src" "$out/bsc-$weight.woff2"
done

license="$work/package/LICENSE"
if ! grep -q "SIL OPEN FONT LICENSE" "$license" 2>/dev/null; then
  echo "fonts.sh: $package@$version has no SIL Open Font License text in LICENSE" >&2
  exit 1
fi
cp "$license" "$out/OFL.txt"

echo "fonts.sh: wrote bsc-500.woff2 bsc-600.woff2 bsc-700.woff2 OFL.txt to ui/fonts from $package@$version"
