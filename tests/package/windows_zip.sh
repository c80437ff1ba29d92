#!/usr/bin/env bash
# The Windows zip as make dist makes it: it unpacks to exactly Tavrin.exe (the cross-built exe
# the Wine tests run) and its notices, and the same exe and commit time give the same zip.
#   windows_zip.sh windows_zip.cmake Tavrin.exe VERSION WORK_FOLDER
set -euo pipefail
script=$1
exe=$2
version=$3
work=$4
[ -f "$exe" ] || { echo "FAIL: no $exe (make build-windows-tests builds it)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

zip="$work/Tavrin-$version-windows-x86_64.zip"
for copy in first second; do
  cmake -DEXE="$exe" -DOUTPUT="$zip" -DVERSION="$version" -DSOURCE_DATE_EPOCH=1700000000 \
    -P "$script" > /dev/null
  cp "$zip" "$work/$copy.zip"
done
cmp -s "$work/first.zip" "$work/second.zip" || fail "two runs gave different zips"

unzip -Z1 "$zip" | sort > "$work/entries"
printf '%s\n' THIRD-PARTY-NOTICES.txt Tavrin.exe | sort | diff -u - "$work/entries" ||
  fail "the zip holds other entries"
unzip -q "$zip" -d "$work/unpacked"
cmp -s "$exe" "$work/unpacked/Tavrin.exe" || fail "the zip's Tavrin.exe is not $exe"
notices="$work/unpacked/THIRD-PARTY-NOTICES.txt"
for text in 'Boost Software License - Version 1.0' 'nlohmann/json' 'Jean-loup Gailly' \
  'SIL OPEN FONT LICENSE' 'MinGW-w64' 'winpthreads' 'GCC RUNTIME LIBRARY EXCEPTION' \
  'GNU GENERAL PUBLIC LICENSE' "Tavrin 星桥舱 $version"; do
  grep -qF "$text" "$notices" || fail "the notices lack '$text'"
done
# Tavrin.exe holds neither libcurl nor OpenSSL (WinHTTP and BCrypt take their places).
grep -qF 'libcurl' "$notices" && fail "the notices name libcurl, which Tavrin.exe does not hold"

[ "$failures" -eq 0 ] || exit 1
echo "$zip: Tavrin.exe and THIRD-PARTY-NOTICES.txt"
