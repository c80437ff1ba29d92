#!/usr/bin/env bash
# Runs one Windows program under Wine in the tests' prefix and exits with its status.
#   run_in_wine.sh PREFIX PROGRAM.exe [ARGS...]             without a display
#   run_in_wine.sh --display PREFIX PROGRAM.exe [ARGS...]   under a fresh Xvfb display
#   run_in_wine.sh --gtest PREFIX PROGRAM.exe [ARGS...]     a GoogleTest program: also fails when
#                                                           it ends before its last test, whatever
#                                                           its exit status
# A Wine session that began without a display never gets one later, so a display run first ends
# whatever still runs in its prefix: display runs use a prefix of their own and one at a time.
set -euo pipefail

display=0
gtest=0
case "${1:-}" in
  --display) display=1; shift ;;
  --gtest) gtest=1; shift ;;
esac
prefix="${1:?usage: run_in_wine.sh [--display] PREFIX PROGRAM.exe [ARGS...]}"
program="${2:?usage: run_in_wine.sh [--display] PREFIX PROGRAM.exe [ARGS...]}"
shift 2

if [ ! -f "$program" ]; then
  echo "not built: $program (make test builds the Windows programs first)" >&2
  exit 1
fi
. "$(dirname "${BASH_SOURCE[0]}")/wine_env.sh" "$prefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "no Wine prefix at $WINEPREFIX (the windows.prefix test creates it)" >&2
  exit 1
fi

if [ "$display" = 1 ]; then
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exec xvfb-run -a wine "$program" "$@"
fi
unset DISPLAY WAYLAND_DISPLAY
if [ "$gtest" = 0 ]; then
  exec wine "$program" "$@"
fi
# GoogleTest makes this file when it starts and removes it after its last test, so a program
# that ended on the way (a stray exit, a kill) leaves it behind even with exit status 0.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
marker="$scratch/premature-exit"
export TEST_PREMATURE_EXIT_FILE="Z:${marker//\//\\}"
status=0
wine "$program" "$@" || status=$?
if [ -e "$marker" ]; then
  echo "$program ended before its last test (exit status $status)" >&2
  exit 1
fi
exit "$status"
