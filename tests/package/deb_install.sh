#!/usr/bin/env bash
# The Debian package installed into the real system as a player gets it: apt installs it, the
# polkit action is known, the data folder is root's and closed to others, the installed program
# answers with the key from /var/lib/tavrin and ends on /api/quit; a removal ends a running copy
# (its prerm) and keeps the settings, a purge takes the data folder, and nothing is left.
# Needs root and a machine without Tavrin installed (status 77, a skip, otherwise); it leaves the
# machine as it found it, also when it fails.
#   deb_install.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
program=/usr/lib/tavrin/tavrin
data=/var/lib/tavrin

if [ "$(id -u)" -ne 0 ]; then echo "SKIP: installing a package needs root"; exit 77; fi
if dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -q installed || [ -e "$data" ]; then
  echo "SKIP: Tavrin is installed here (or $data exists): this test leaves it alone"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -q 'ok'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tavrin >/dev/null 2>&1 || dpkg --purge tavrin
  fi
  rm -rf "$data" "$work"
}
trap cleanup EXIT

# The processes running the installed program, by the file they run.
running() {
  for link in /proc/[0-9]*/exe; do
    target=$(readlink "$link" 2>/dev/null) || continue
    [ "${target% (deleted)}" = "$program" ] || continue
    pid=${link#/proc/}
    echo "${pid%/exe}"
  done
}

# One request to the running program with the key from its data folder: prints the status line
# and the body.
api() {  # METHOD PATH [JSON BODY]
  local key body=${3:-}
  key=$(cat "$data/api.key")
  exec 3<>/dev/tcp/127.0.0.1/47811
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nX-Tavrin-Key: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "$key" "$(printf '%s' "$body" | wc -c)" "$body" >&3
  cat <&3
  exec 3<&-
}

# Starts the installed command without a window; waits until its key is written and it answers.
start() {
  TAVRIN_NO_WINDOW=1 /usr/bin/tavrin > "$work/out" 2>&1 &
  started+=("$!")
  for _ in $(seq 300); do
    if [ -s "$data/api.key" ] && api GET /api/status 2>/dev/null | grep -q '^HTTP/1.1 200'; then
      return 0
    fi
    if ! kill -0 "${started[-1]}" 2>/dev/null; then break; fi
    sleep 0.1
  done
  fail "the installed program did not answer: $(cat "$work/out")"
  return 1
}

# Waits (at most 30 s) for the installed program to have ended.
ended() {
  for _ in $(seq 300); do
    [ -z "$(running)" ] && return 0
    sleep 0.1
  done
  return 1
}

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" > "$work/apt" 2>&1 ||
  { cat "$work/apt" >&2; fail "apt could not install $deb"; exit 1; }

[ "$(readlink -f /usr/bin/tavrin)" = "$program" ] || fail "/usr/bin/tavrin is not the program"
[ "$(stat -c '%U:%G %a' "$data")" = "root:root 700" ] ||
  fail "$data is $(stat -c '%U:%G %a' "$data"), not root's and closed to others"
# pkaction asks the polkit daemon; where none runs (a container), the action file is checked
# against its DTD by deb_contents.sh instead.
if pkaction --action-id org.tavrin.run --verbose > "$work/pkaction" 2>&1; then
  grep -q 'org.freedesktop.policykit.exec.path -> /usr/lib/tavrin/tavrin' "$work/pkaction" ||
    fail "pkaction shows: $(cat "$work/pkaction")"
else
  echo "note: pkaction could not ask a polkit daemon: $(head -1 "$work/pkaction")"
fi

# Started, it keeps its files in the data folder, answers and quits when asked.
if start; then
  status=$(api GET /api/status)
  grep -q '^HTTP/1.1 200' <<< "$status" || fail "status: $status"
  api POST /api/settings '{"nickname":"阿强"}' | grep -q '^HTTP/1.1 200' || fail "settings refused"
  grep -q '阿强' "$data/config.json" 2>/dev/null || fail "the settings did not reach $data/config.json"
  [ "$(stat -c '%U %a' "$data/config.json")" = "root 600" ] ||
    fail "config.json is $(stat -c '%U %a' "$data/config.json")"
  [ "$(stat -c '%U %a' "$data/api.key")" = "root 600" ] || fail "api.key is $(stat -c '%U %a' "$data/api.key")"
  [ -z "$(find /usr/lib/tavrin -newer "$deb" -not -type d)" ] || fail "the program wrote into /usr/lib/tavrin"
  api POST /api/quit | grep -q '^HTTP/1.1 200' || fail "/api/quit was not taken"
  ended || fail "the program did not end on /api/quit"
fi

# A removal ends the running program first and keeps the settings.
if start; then
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tavrin > "$work/apt" 2>&1 ||
    { cat "$work/apt" >&2; fail "apt could not remove tavrin"; }
  [ -z "$(running)" ] || fail "a Tavrin still runs after the removal: $(running)"
  grep -q '阿强' "$data/config.json" 2>/dev/null || fail "the removal lost the settings"
  [ "$(stat -c '%U:%G %a' "$data")" = "root:root 700" ] || fail "the removal opened $data"
  [ ! -e "$program" ] || fail "$program is still there"
fi

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tavrin > "$work/apt" 2>&1 ||
  { cat "$work/apt" >&2; fail "apt could not purge tavrin"; }
[ ! -e "$data" ] || fail "the purge left $data"
for path in /usr/lib/tavrin /usr/bin/tavrin /usr/share/applications/tavrin.desktop \
  /usr/share/polkit-1/actions/org.tavrin.run.policy /usr/share/doc/tavrin; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "the purge left $path"
done
dpkg-query -W tavrin > /dev/null 2>&1 && fail "dpkg still knows tavrin"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install, start, quit, removal and purge: as expected"
