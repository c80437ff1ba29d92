#!/usr/bin/env bash
# The program's own window under Wine, with the stand-in web view runtime installed where the
# runtime search looks: the window comes up, the view is sized and sent to the page and hears
# when the window moves, the status reports it, the page's window operations reach the window,
# closing it ends the program; a runtime that crashes leaves the marker that keeps the next start
# on the browser window, and a runtime that fails cleanly hands over to the browser window at
# once, which is Edge (a stand-in that records its command line) in application mode on the page.
# The program runs elevated (Wine reports an administrator): a runtime and a Chrome planted in the
# user's own LocalAppData are never used, and without an Edge or Chrome of the machine's the page's
# address is shown in a message instead of being handed to the user's default browser.
#
#   native_window_test.sh <Tavrin.exe> <EmbeddedBrowserWebView.dll> <msedge.exe>
#                         <message_box_reader.exe> <work folder>
#
# Needs a display (run it under xvfb-run -a) and port 47811. The work folder is emptied first and
# holds a fresh Wine prefix, the program folder, the stand-in's record and the program's output.
set -euo pipefail

exe=$(realpath "$1")
standin=$(realpath "$2")
browser=$(realpath "$3")
message_box_reader=$(realpath "$4")
work=$5

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export BROWSER=true  # the browser window's last resort ends in xdg-open: open nothing
# and should it reach xdg-open all the same, the stand-in opener notes the page here
export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/host_opener:$PATH"
export TAVRIN_BROWSER_LOG="$work/opened.txt"
unset TAVRIN_NO_WINDOW TAVRIN_EDGE_WINDOW TAVRIN_STANDIN_MODE

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

program_dir="$work/星桥 舱"
mkdir -p "$program_dir"
export TAVRIN_DIR
TAVRIN_DIR=$(windows_path "$program_dir")
record="$work/record.txt"
export TAVRIN_STANDIN_RECORD
TAVRIN_STANDIN_RECORD=$(windows_path "$record")
marker="$program_dir/webview/native-window-crashed"
output="$work/tavrin.log"

fail() {
  echo "FAIL: $*" >&2
  echo "--- stand-in record:" >&2
  cat "$record" >&2 2>/dev/null || true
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

# ---- The prefix ------------------------------------------------------------------------------

# A server from an earlier run without a display would keep failing to create windows.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineboot -i >/dev/null 2>&1
# A crash must end the process, not wait for a click on the crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

install_runtime() {  # <root below drive_c> <version> <dll file>
  local folder="$WINEPREFIX/drive_c/$1/Microsoft/EdgeWebView/Application/$2/EBWebView/x64"
  mkdir -p "$folder"
  cp "$3" "$folder/EmbeddedBrowserWebView.dll"
}
# An older runtime in the root searched first is not a DLL at all: were it chosen over the newer
# one, loading it would fail.
printf 'not a DLL' >"$work/old.dll"
install_runtime "Program Files (x86)" 119.0.2151.97 "$work/old.dll"
install_runtime "Program Files" 120.0.2210.91 "$standin"
edge="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/Edge/Application"
mkdir -p "$edge"
cp "$browser" "$edge/msedge.exe"
# The user's own folder (Wine names it after the Unix account): a "newer" runtime that is no DLL
# at all, which would break the window were it loaded, and a per-user Chrome.
local_app_data="users/$(id -un)/AppData/Local"
install_runtime "$local_app_data" 999.0.0.0 "$work/old.dll"
user_chrome="$WINEPREFIX/drive_c/$local_app_data/Google/Chrome/Application"
mkdir -p "$user_chrome"
cp "$browser" "$user_chrome/chrome.exe"

# ---- Talking to the program ------------------------------------------------------------------

# The run's key, as a local tool reads it from beside config.json (empty before the first start).
api_key() { cat "$program_dir/api.key" 2>/dev/null || true; }

status_code=""
body=""
send_key=yes
# One request on its own connection, with the run's key unless send_key is empty; sets
# status_code and body. False when nothing listens.
http() {  # <method> <path>
  local reply key
  key=$(api_key)
  # In a subshell: a failed connection ends only that, not the test.
  reply=$(
    exec 2>/dev/null
    exec 3<>/dev/tcp/127.0.0.1/47811 || exit 1
    {
      printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n' "$1" "$2"
      if [ -n "$send_key" ] && [ -n "$key" ]; then printf 'X-Tavrin-Key: %s\r\n' "$key"; fi
      printf 'Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
    } >&3
    cat <&3
  ) || return 1
  status_code=$(head -n 1 <<<"$reply" | cut -d ' ' -f 2)
  body=${reply#*$'\r\n\r\n'}
}

# Polls until the check succeeds. The limit only matters when the test is about to fail.
wait_for() {  # <what> <command...>
  local what=$1
  shift
  for _ in $(seq 1 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for: $what"
}

recorded() { grep -qxF -- "$1" "$record" 2>/dev/null; }
recorded_match() { grep -qE -- "$1" "$record" 2>/dev/null; }
status_has() { http GET /api/status && [ "$status_code" = 200 ] && grep -qF -- "$1" <<<"$body"; }
browser_starts_are() { [ "$(grep -c '^browser started$' "$record")" = "$1" ]; }
last_iconic_state_is() { [ "$(grep '^iconic ' "$record" | tail -n 1)" = "iconic $1" ]; }
exited() { ! kill -0 "$pid" 2>/dev/null; }

start_program() {  # [stand-in mode]
  if http GET /api/status; then fail "port 47811 is taken"; fi
  echo "=== start ${1:-normal}" >>"$output"
  TAVRIN_STANDIN_MODE=${1:-} wine "$exe" >>"$output" 2>&1 &
  pid=$!
}

# The exit status of the program, once it has ended, in $status (not in a subshell: only this
# shell can wait for its own child).
status=""
collect_exit_status() {
  status=0
  wait "$pid" || status=$?
  pid=""
}

post_window_op() {  # <op> <expected status>
  http POST "/api/win?op=$1" || fail "no answer to the window operation $1"
  [ "$status_code" = "$2" ] || fail "window operation $1 answered $status_code, not $2: $body"
}

quit_program() {
  http POST /api/quit || fail "no answer to quit"
  wait_for "the program to end after quit" exited
  collect_exit_status
  [ "$status" = 0 ] || fail "the program ended with status $status after quit"
}

# ---- 1. The window and its operations --------------------------------------------------------

start_program
wait_for "the status to report the native window" status_has '"native":true'
[ ! -e "$marker" ] || fail "the crash marker stayed after the view was ready"

recorded "entry 1 0 options=null folder=$TAVRIN_DIR\\webview" || fail "environment entry arguments"
recorded "background FF12101F" || fail "background colour not set before the entry"
recorded "environment completion on host thread yes" || fail "environment completion thread"
recorded "controller completion on host thread yes" || fail "controller completion thread"
# The system adds WS_CLIPSIBLINGS (0x04000000) to every top-level window; WS_VISIBLE shows it is up.
recorded_match '^controller class=TavrinWindow title=Tavrin 星桥舱 style=9[04]CE0000 visible=1$' ||
  fail "the window was not the frameless program window, shown"
recorded_match '^bounds 0 0 [1-9][0-9]* [1-9][0-9]* client$' || fail "the view was not sized to the window"
recorded "visible 1" || fail "the view was not made visible"
# The program's own window gets the key in the address's fragment, which never goes over the wire.
[ -n "$(api_key)" ] || fail "no api.key beside the settings"
recorded "navigate http://127.0.0.1:47811/#k=$(api_key)" || fail "the view was not sent to the page with the key"
recorded "focus 0" || fail "the focus was not moved into the view"
wait_for "the stand-in to move the window" recorded_match '^host moved to '
moved_to=$(grep '^host moved to ' "$record" | tail -n 1 | sed 's/^host moved to //')
recorded "parent moved to $moved_to" || fail "the view was not told the window moved to $moved_to"
! recorded "unexpected slot called" || fail "a method-table slot the host must not use was called"

post_window_op shake 409
# Without the key only the hand-off of a second start is answered.
send_key=
post_window_op min 403
post_window_op show 200
send_key=yes
post_window_op min 200
wait_for "the window to be minimised" last_iconic_state_is 1
recorded "posted minimise" || fail "min did not reach the window as the system's minimise"
post_window_op show 200
wait_for "the window to be restored" last_iconic_state_is 0
post_window_op drag 200
wait_for "the caption press to start the system's move" recorded "move loop left"
recorded "sent caption press" || fail "drag did not press the caption"
post_window_op close 200
wait_for "the program to end when its window closed" exited
collect_exit_status
[ "$status" = 0 ] || fail "closing the window ended the program with status $status"
recorded "close" || fail "the view was not closed with the window"

# ---- 2. A runtime that crashes the process ---------------------------------------------------

# Wine's debugger ends a crashed process with status 0, so the stand-in's record tells the crash.
start_program crash
wait_for "the crashing runtime to end the program" exited
collect_exit_status
recorded "crashing" || fail "the stand-in did not crash"
[ -f "$marker" ] || fail "no crash marker after the crash"
printf '如果这个文件一直在，说明原生窗口在这台电脑上会崩溃\n' | cmp -s - "$marker" ||
  fail "the crash marker's content"

# ---- 3. The next start goes to the browser window --------------------------------------------

entries=$(grep -c '^entry ' "$record")
start_program
wait_for "the log to tell why the browser window is used" \
  status_has '[窗口] 原生窗口用不了，改用 Edge 窗口：上次原生窗口启动时程序崩溃过'
status_has '"native":false' || fail "native after the crash marker"
[ "$(grep -c '^entry ' "$record")" = "$entries" ] || fail "the runtime was called despite the marker"
[ -f "$marker" ] || fail "the marker went away without the user"
wait_for "Edge to be started" recorded "browser started"
# A browser's command line can be read by every account: it carries a one-time ticket, not the key.
app_args() { grep '^browser arg --app=' "$record" | sed 's/^browser arg --app=//'; }
first_app=$(app_args)
[[ "$first_app" =~ ^http://127\.0\.0\.1:47811/#t=[0-9a-f]{64}$ ]] || fail "Edge's address: $first_app"
expected_args="browser arg --app=$first_app
browser arg --window-size=1080,700
browser arg --user-data-dir=$TAVRIN_DIR\webview
browser arg --no-first-run
browser arg --no-default-browser-check
browser started"
[ "$(grep '^browser ' "$record")" = "$expected_args" ] || fail "Edge's command line"
# A second start's hand-off (no key): without a window of its own, the program opens another
# browser window itself, on a fresh ticket.
send_key=
post_window_op show 200
send_key=yes
wait_for "Edge to be started for the hand-off" browser_starts_are 2
second_app=$(app_args | tail -n 1)
[[ "$second_app" =~ ^http://127\.0\.0\.1:47811/#t=[0-9a-f]{64}$ ]] && [ "$second_app" != "$first_app" ] ||
  fail "the hand-off's address: $second_app"
quit_program

# ---- 4. A runtime that crashes while it is being loaded leaves the marker too ------------------

rm "$marker"
entries=$(grep -c '^entry ' "$record")
start_program crash-on-load
wait_for "the runtime crashing on load to end the program" exited
collect_exit_status
[ "$(grep -c '^crashing$' "$record")" = 2 ] || fail "the stand-in did not crash on load"
[ "$(grep -c '^entry ' "$record")" = "$entries" ] || fail "the entry was reached despite the crash"
[ -f "$marker" ] || fail "no crash marker after a crash while loading the runtime"

# ---- 5. Without the marker the window is tried again; a clean failure hands over at once --------

rm "$marker"
entries=$(grep -c '^entry ' "$record")
start_program fail-environment
wait_for "the log to tell the environment failed" \
  status_has '[窗口] 原生窗口用不了，改用 Edge 窗口：WebView2 环境创建失败（0x80004005）'
[ "$(grep -c '^entry ' "$record")" = $((entries + 1)) ] || fail "the runtime was not tried again"
status_has '"native":false' || fail "native after a failed environment"
[ ! -e "$marker" ] || fail "the marker stayed after a clean failure"
wait_for "Edge to be started again" browser_starts_are 3
quit_program

# ---- 6. Elevated without a browser of the machine's: the address in a message ----------------------

rm "$edge/msedge.exe"
starts=$(grep -c '^browser started$' "$record")
TAVRIN_EDGE_WINDOW=1 start_program
message="$work/message.txt"
wine "$message_box_reader" "$(windows_path "$message")" || fail "no message box with the address"
grep -qF '复制到地址栏' "$message" || fail "the message does not say how to open the page: $(cat "$message")"
grep -qF 'http://127.0.0.1:47811/' "$message" || fail "the message lacks the address: $(cat "$message")"
quit_program
[ "$(grep -c '^browser started$' "$record")" = "$starts" ] || fail "the per-user Chrome was started"
[ ! -s "$TAVRIN_BROWSER_LOG" ] || fail "the page went to the default browser: $(cat "$TAVRIN_BROWSER_LOG")"

echo "native window under Wine: all checks passed"
