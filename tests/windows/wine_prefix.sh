#!/usr/bin/env bash
# The Wine prefix the Windows tests of one run share, under the build folder.
#   wine_prefix.sh create PREFIX   a fresh prefix: removes what is there, boots it, and switches
#                                  off the crash dialog (a crashing program must fail its test,
#                                  not wait for a click under Xvfb)
#   wine_prefix.sh end PREFIX      ends every program still running in it, and its wineserver
set -euo pipefail

command="${1:?usage: wine_prefix.sh create|end PREFIX}"
prefix="${2:?usage: wine_prefix.sh create|end PREFIX}"
. "$(dirname "${BASH_SOURCE[0]}")/wine_env.sh" "$prefix"
prefix="$WINEPREFIX"

case "$command" in
  create)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      rm -rf "$prefix"
    fi
    mkdir -p "$(dirname "$prefix")"
    start=$(date +%s)
    # No display while booting: nothing here needs one, and the display tests start their own
    # session (run_in_wine.sh --display).
    env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
    wineserver -w
    echo "Wine prefix ready in $(( $(date +%s) - start )) s: $prefix"
    ;;
  end)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
    fi
    ;;
  *)
    echo "usage: wine_prefix.sh create|end PREFIX" >&2
    exit 2
    ;;
esac
