#!/usr/bin/env bash
# A copy of Tavrin.exe in a folder of its own (as in a player's Downloads) with DLLs of system
# names beside it (the ones it uses that are not KnownDLLs), each a stand-in that leaves
# "<its path>.loaded" when loaded: the program starts, serves (Asio's mswsock), uses WinHTTP (its
# first download, which fails at once through a proxy that is not there), and none of the
# planted DLLs is ever loaded: the system's own come from System32.
#
#   planted_library_test.sh <Tavrin.exe> <planted.dll> <work folder>
#
# Needs port 47811. Runs without a display, in a Wine prefix of its own in the work folder (the
# end of the test ends everything in it), which is emptied first.
set -euo pipefail

exe=$(realpath "$1")
planted=$(realpath "$2")
work=$3
. "$(dirname "${BASH_SOURCE[0]}")/wine_env.sh" "$work/prefix"
unset DISPLAY WAYLAND_DISPLAY TAVRIN_DIR TAVRIN_EDGE_WINDOW
# Wine prefers its own builtin DLLs to any file of the same name; "native first" makes it search
# as Windows does, where the program's folder comes first. Without the program's guard the
# planted DLLs are then loaded (tried: a directly imported winhttp.dll or mswsock.dll is).
# bcrypt.dll is left out: Wine's own winhttp and crypt32 import it, and Wine (unlike Windows,
# which searches a DLL's dependencies where the DLL itself was searched) then looks in the
# program's folder, so a native-first bcrypt would be planted into Wine rather than into the
# program. That the program imports none of the four directly is checked by imports_test.sh.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winhttp,iphlpapi,mswsock=n,b"
export TAVRIN_NO_WINDOW=1
for name in HTTPS_PROXY https_proxy HTTP_PROXY http_proxy; do export "$name=http://127.0.0.1:9"; done

wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/program"
work=$(realpath "$work")
program_dir="$work/program"
cp "$exe" "$program_dir/Tavrin.exe"
libraries=(winhttp iphlpapi mswsock)
for name in "${libraries[@]}"; do cp "$planted" "$program_dir/$name.dll"; done
output="$work/tavrin.log"

body=""
fail() {
  echo "FAIL: $*" >&2
  echo "--- last reply: ${body:0:2000}" >&2
  echo "--- program output (last lines):" >&2
  tail -n 40 "$output" >&2 2>/dev/null || true
  exit 1
}

pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# GET of one path; sets body, false when nothing answers with 200. Sends the API key the program
# leaves beside its settings, where it does.
get() {
  local reply key=""
  [ -f "$program_dir/api.key" ] && key=$(<"$program_dir/api.key")
  reply=$(
    exec 2>/dev/null
    exec 3<>/dev/tcp/127.0.0.1/47811 || exit 1
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nX-Tavrin-Key: %s\r\nConnection: close\r\n\r\n' \
      "$1" "$key" >&3
    cat <&3
  ) || return 1
  [ "$(head -n 1 <<<"$reply" | cut -d ' ' -f 2)" = 200 ] || return 1
  body=${reply#*$'\r\n\r\n'}
}

wait_for() {  # <what> <command...>
  local what=$1
  shift
  for _ in $(seq 1 1200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for: $what"
}

download_failed() { get /api/status && grep -qF '"state":"failed"' <<<"$body"; }

if get /api/status; then fail "port 47811 is taken"; fi
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine "$program_dir/Tavrin.exe" >"$output" 2>&1 &
pid=$!
wait_for "the program to serve its status" get /api/status
wait_for "the first download to fail through the missing proxy" download_failed
for name in "${libraries[@]}"; do
  [ ! -e "$program_dir/$name.dll.loaded" ] || fail "the planted $name.dll was loaded"
done
get /api/status || fail "the program stopped serving"

echo "planted DLLs under Wine: none was loaded"
