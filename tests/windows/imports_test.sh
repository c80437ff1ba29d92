#!/usr/bin/env bash
# The DLLs Tavrin.exe imports directly, which Windows maps before the program runs: each must be
# one of the KnownDLLs of Windows 10, which come from the system whatever lies beside the
# program. Any other system DLL is delay-loaded (from System32 only, see cmake/delay_load.cmake).
#
#   imports_test.sh <objdump> <Tavrin.exe>
set -euo pipefail

objdump=$1
exe=$2
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10, and ntdll.dll,
# which every process has before anything is loaded.
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32
msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi
user32 wldap32 ws2_32 ntdll"

# objdump lists the ordinary import table under "The Import Tables" and the delay-load table
# under a heading of its own; only the former is mapped at start.
imports=$("$objdump" -p "$exe" | awk '
  /^The Import Tables/ { inside = 1; next }
  /^The Delay Import Tables/ || /^The Export Tables/ || /^The Function Table/ || /^PE File Base Relocations/ { inside = 0 }
  inside && /DLL Name:/ { print tolower($3) }')
[ -n "$imports" ] || { echo "FAIL: no import table read from $exe" >&2; exit 1; }

status=0
for dll in $imports; do
  if ! grep -qw -- "${dll%.dll}" <<<"$known"; then
    echo "FAIL: $exe imports $dll directly; it is no KnownDLL, so a copy beside the program would be loaded" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "direct imports, all KnownDLLs:" $imports
exit "$status"
