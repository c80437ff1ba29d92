#!/usr/bin/env bash
# The Debian package's files, their modes, its control fields and maintainer scripts, and the
# desktop entry and polkit action inside it as their validators judge them.
#   deb_contents.sh PACKAGE.deb VERSION
set -euo pipefail
deb=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Path, mode and owner of every entry; the link's target for /usr/bin/tavrin.
dpkg-deb --contents "$deb" |
  awk '{ sub(/^\.\//, "/", $6); line = $1 " " $2 " " $6; if ($7 != "") line = line " " $7 " " $8; print line }' \
    > "$work/list"
expect() {  # MODE PATH [-> TARGET]
  grep -qxF -e "$1 root/root $2${3:+ $3}" "$work/list" || fail "no entry '$1 $2${3:+ $3}'"
}
expect -rwxr-xr-x /usr/lib/tavrin/tavrin
expect -rw-r--r-- /usr/lib/tavrin/packaged
expect lrwxrwxrwx /usr/bin/tavrin "-> ../lib/tavrin/tavrin"
expect -rw-r--r-- /usr/share/applications/tavrin.desktop
expect -rw-r--r-- /usr/share/polkit-1/actions/org.tavrin.run.policy
expect -rw-r--r-- /usr/share/icons/hicolor/scalable/apps/tavrin.svg
for size in 16 32 48 256 512; do
  expect -rw-r--r-- "/usr/share/icons/hicolor/${size}x${size}/apps/tavrin.png"
done
for doc in copyright THIRD-PARTY-NOTICES changelog.gz; do
  expect -rw-r--r-- "/usr/share/doc/tavrin/$doc"
done
expect -rw-r--r-- /usr/share/man/man1/tavrin.1.gz
# Nothing another account could write, nothing set-id, nothing outside /usr: the data folder is the
# maintainer scripts' to make.
# (mode characters 6 and 9: group and others may write; links show lrwxrwxrwx whatever they are)
loose=$(awk '($1 ~ /^(.....w|........w)/ && $1 !~ /^l/) || $1 ~ /[sS]/' "$work/list")
[ -z "$loose" ] || fail "writable by group or others, or set-id: $loose"
outside=$(awk '$3 !~ /^\/usr(\/|$)/ && $3 != "/"' "$work/list")
[ -z "$outside" ] || fail "outside /usr: $outside"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tavrin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for want in libcurl4 pkexec libc6 libssl3 zlib1g; do
  [[ ", $depends," == *", $want"[\ ,]* ]] || fail "Depends lacks $want: $depends"
done
[[ "$(field Recommends)" == *chromium* ]] || fail "Recommends no browser: $(field Recommends)"

# Maintainer scripts: executable, POSIX shell, stopping at the first failure.
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || { fail "no executable $script"; continue; }
  head -1 "$work/control/$script" | grep -qx '#!/bin/sh' || fail "$script is not a /bin/sh script"
  grep -qx 'set -e' "$work/control/$script" || fail "$script does not stop on a failure"
  sh -n "$work/control/$script" || fail "$script does not parse"
done

dpkg-deb --extract "$deb" "$work/root"
desktop="$work/root/usr/share/applications/tavrin.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'Name=Tavrin 星桥舱' "$desktop" || fail "desktop entry's name"
grep -q '^Comment\[zh_CN\]=' "$desktop" || fail "no Chinese comment"
grep -q '^Comment=' "$desktop" || fail "no English comment"
grep -qx 'Categories=Network;Game;' "$desktop" || fail "desktop entry's categories"
grep -qx 'Exec=tavrin' "$desktop" || fail "desktop entry's command"

policy="$work/root/usr/share/polkit-1/actions/org.tavrin.run.policy"
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" ||
  fail "the polkit action does not follow its DTD"
exec_path=$(xmllint --xpath \
  'string(//action[@id="org.tavrin.run"]/annotate[@key="org.freedesktop.policykit.exec.path"])' \
  "$policy")
[ "$exec_path" = /usr/lib/tavrin/tavrin ] || fail "the action names '$exec_path'"
# Every answer asks for an administrator's password, never the player's own alone.
granted=$(xmllint --xpath '//defaults/*/text()' "$policy" | tr -s ' \n' '\n' | grep -vx 'auth_admin' |
  grep -v '^$' || true)
[ -z "$granted" ] || fail "the action grants '$granted'"

# The packaged program answers before anything else: name and version.
"$work/root/usr/lib/tavrin/tavrin" --version > "$work/version" || fail "--version failed"
grep -qx "Tavrin 星桥舱 $version" "$work/version" || fail "--version says: $(cat "$work/version")"

# The notices name every component of the package, each with its licence text.
notices="$work/root/usr/share/doc/tavrin/THIRD-PARTY-NOTICES"
for text in 'Boost Software License - Version 1.0' 'nlohmann/json' 'Permission is hereby granted' \
  'Jean-loup Gailly' 'libcurl' 'Daniel Stenberg' 'SIL OPEN FONT LICENSE' \
  'Apache License' 'Barlow'; do
  grep -qF "$text" "$notices" || fail "THIRD-PARTY-NOTICES lacks '$text'"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in $deb" >&2; exit 1; }
echo "contents of $deb: as expected"
