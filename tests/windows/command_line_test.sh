#!/usr/bin/env bash
#   command_line_test.sh run_in_wine.sh PREFIX Tavrin.exe
set -uo pipefail
run=$1
prefix=$2
exe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# ARGS... -> $work/out, $work/err, $status
answer() {
  status=0
  "$run" "$prefix" "$exe" "$@" > "$work/out" 2> "$work/err" < /dev/null || status=$?
}

answer --version
[ "$status" = 0 ] || fail "--version ended with $status"
grep -qx $'Tavrin 星桥舱 [0-9.]*\r\\?' "$work/out" || fail "--version printed: $(cat "$work/out")"

answer --help
[ "$status" = 0 ] || fail "--help ended with $status"
for word in TAVRIN_DIR TAVRIN_NO_WINDOW https_proxy config.json api.key; do
  grep -qF "$word" "$work/out" || fail "--help does not name $word"
done

answer --bogus
[ "$status" = 2 ] || fail "--bogus ended with $status, not 2"
grep -qF 'unknown argument: --bogus' "$work/err" || fail "--bogus said: $(cat "$work/err")"
grep -qF 'TAVRIN_DIR' "$work/err" || fail "--bogus did not show the help"
[ ! -s "$work/out" ] || fail "a refusal wrote to standard output: $(cat "$work/out")"

[ "$failures" -eq 0 ] || exit 1
echo "Tavrin.exe --version, --help and a refusal: as expected"
