#!/usr/bin/env bash
# The module and its tests cross-built for 64-bit Windows and run under wine,
# headless, in a wine prefix of their own under build/.
set -euo pipefail
cd "$(dirname "$0")/../.."

export WINEPREFIX="$PWD/build/windows/wine-prefix"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

# One server for the whole run, and the prefix made (the first time) and its
# services started before any test: services that a test's wine start brought
# up would inherit its output pipe, and CTest would wait for them to exit.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
timeout 600 wineboot -i </dev/null >/dev/null 2>&1

cmake --workflow --preset windows-test

# Nothing but DLLs that every Windows has, so the module, zendrel-host and the
# tests run on a bare system.
status=0
for file in build/windows/driver/driver_zendrel.dll $(find build/windows/tests build/windows/host -name '*.exe'); do
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | ws2_32.dll | api-ms-win-*) ;;
      *) echo "$file needs $dll, which Windows does not provide" >&2; status=1 ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ {print $3}')
done
exit $status
