#!/usr/bin/env bash
# The packages as a user gets them: each archive unpacked into a fresh folder
# and its files listed, the packaged host's check run on the packaged driver
# folder, the .deb read back and run through lintian and, as root, installed,
# run and removed again. The Windows zip's driver is checked by the Windows
# host, when a command that runs it is given (wine and the program).
# Usage: package_test.sh <packages folder> <the build's zendrel-host> [<Windows host command>...]
set -uo pipefail
packages="$(cd "$1" && pwd)"
reference="$2"
shift 2
windows_host=("$@")
work="$(mktemp -d)"
installed_by_us=""
cleanup() {
  if [[ -n "$installed_by_us" ]]; then
    apt-get remove -y -qq zendrel-host >/dev/null 2>&1 || dpkg -r zendrel-host >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "pass  $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1: $2"; }
note() { echo "note  $1"; }

# The one package of a kind, into the variable named: build/packages holds
# only this build's.
one_package() {
  local -n into="$1"
  local -a found
  mapfile -t found < <(compgen -G "$packages/$2")
  into=""
  if [[ ${#found[@]} -ne 1 ]]; then
    fail "$3" "wanted one $2 in $packages, found ${#found[@]}"
    return 1
  fi
  into="${found[0]}"
}

# The files of an unpacked folder, relative to it, one a line, sorted.
files_in() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }

# The check of a driver folder by a host: every rule passed or skipped, none
# failed, and a last line that counts them. What is checked is what was
# packed, not how fast a busy machine (or wine) runs a frame, so the frame
# times are bounded only as far as a hang would go.
expect_check_passes() {
  local name="$1" folder="$2"
  shift 2
  local out rc
  out="$("$@" check --frame-budget-us 1000000 --frame-max-us 5000000 "$folder" 2>&1)"
  rc=$?
  local last
  last="$(printf '%s\n' "$out" | tail -n 1)"
  if [[ $rc -eq 0 && "$last" == *" 0 failed"* ]]; then
    pass "$name: $last"
  else
    fail "$name" "exit $rc, wanted 0; it said:"$'\n'"$out"
  fi
}

# What an installed or packaged host must do: show the build's version, and
# refuse to run or check without a MODULE, naming what to give.
expect_host_basics() {
  local name="$1" host="$2" want got
  want="$("$reference" --version)"
  for words in "--version" "check --version"; do
    # shellcheck disable=SC2086 # the words are the command's
    got="$("$host" $words 2>&1)"
    if [[ "$got" == "$want" ]]; then pass "$name: $words says $got"; else fail "$name: $words" "'$got', wanted '$want'"; fi
  done
  local out err rc
  for words in "" "check" "--frames 10" "check --json"; do
    # shellcheck disable=SC2086
    out="$("$host" $words 2>"$work/stderr")"
    rc=$?
    err="$(cat "$work/stderr")"
    if [[ $rc -eq 2 && -z "$out" && "$(grep -c . <<<"$err")" -eq 1 && "$err" == *"wants a MODULE"* ]]; then
      pass "$name: '$words' without MODULE is refused: $err"
    else
      fail "$name: '$words' without MODULE" "exit $rc (wanted 2), stdout '$out', stderr '$err'"
    fi
  done
}

# The Linux driver folder.
one_package driver_tgz 'zendrel-driver-*-linux64.tar.gz' 'Linux driver archive'
driver="$work/driver-linux"
if [[ -n "$driver_tgz" ]]; then
  mkdir -p "$driver"
  tar -xzf "$driver_tgz" -C "$driver"
  got="$(files_in "$driver")"
  if [[ "$got" == "zendrel/bin/linux64/driver_zendrel.so" ]]; then
    pass "$(basename "$driver_tgz") holds the driver folder as the runtime loads it: $got"
  else
    fail "$(basename "$driver_tgz")" "holds '$got', wanted only zendrel/bin/linux64/driver_zendrel.so"
  fi
  if readelf -S "$driver/zendrel/bin/linux64/driver_zendrel.so" | grep -q '\.debug_info'; then
    fail "$(basename "$driver_tgz")" "its module carries debugging information"
  fi
fi

# The host's archive, and its host run on that driver folder.
one_package host_tgz 'zendrel-host-*-linux-*.tar.gz' 'host archive'
if [[ -n "$host_tgz" ]]; then
  mkdir -p "$work/host"
  tar -xzf "$host_tgz" -C "$work/host"
  top="$work/host/$(basename "$host_tgz" .tar.gz)"
  missing=""
  for file in bin/zendrel-host share/man/man1/zendrel-host.1.gz share/bash-completion/completions/zendrel-host \
    share/doc/zendrel-host/README.md share/doc/zendrel-host/docs/host.md share/doc/zendrel-host/docs/check.md; do
    [[ -f "$top/$file" ]] || missing+=" $file"
  done
  if [[ -z "$missing" && -x "$top/bin/zendrel-host" ]]; then
    pass "$(basename "$host_tgz") holds the host, its man page, completion and docs under $(basename "$top")/"
  else
    fail "$(basename "$host_tgz")" "lacks$missing (it holds: $(files_in "$work/host" | tr '\n' ' '))"
  fi
  if readelf -S "$top/bin/zendrel-host" | grep -q '\.debug_info'; then
    fail "$(basename "$host_tgz")" "its host carries debugging information"
  fi
  expect_host_basics "packaged host" "$top/bin/zendrel-host"
  expect_check_passes "packaged host's check of the packaged driver folder" "$driver/zendrel" "$top/bin/zendrel-host"
fi

# The .deb: its contents and fields, lintian, and an install as root.
one_package deb 'zendrel-host_*.deb' 'Debian package'
if [[ -n "$deb" ]]; then
  name="$(basename "$deb")"
  contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
  missing=""
  for file in ./usr/bin/zendrel-host ./usr/share/man/man1/zendrel-host.1.gz \
    ./usr/share/bash-completion/completions/zendrel-host ./usr/share/doc/zendrel-host/copyright \
    ./usr/share/doc/zendrel-host/changelog.gz ./usr/share/doc/zendrel-host/README.md; do
    grep -qx -- "$file" <<<"$contents" || missing+=" $file"
  done
  if [[ -z "$missing" ]]; then pass "$name holds the host under /usr with its pages"; else fail "$name" "lacks$missing"; fi
  fields="$(dpkg-deb --field "$deb" Package Depends)"
  if [[ "$fields" == *"Package: zendrel-host"* && "$fields" == *"Depends: "*libc6* ]]; then
    pass "$name: $(tr '\n' ' ' <<<"$fields")"
  else
    fail "$name" "fields '$fields', wanted Package zendrel-host and the libraries it depends on"
  fi
  if command -v lintian >/dev/null 2>&1; then
    out="$(lintian --fail-on error,warning "$deb" 2>&1)"
    rc=$?
    # As root lintian says that it would rather not be, and nothing more.
    out="$(grep -v '^running with root privileges' <<<"$out")"
    if [[ $rc -eq 0 && -z "$out" ]]; then
      pass "$name: lintian finds no error and no warning"
    else
      fail "$name" "lintian:"$'\n'"$out"
    fi
  else
    note "no lintian here: $name is not linted (./dev package installs it on Debian)"
  fi
  if [[ "$(id -u)" -ne 0 ]]; then
    note "not root, so $name is not installed; as root: apt install $deb"
  elif [[ "$(dpkg-query -W -f='${Status}' zendrel-host 2>/dev/null)" == "install ok installed" ]]; then
    note "a zendrel-host package is installed already, so $name is not installed over it"
  elif ! command -v apt-get >/dev/null 2>&1; then
    note "no apt-get, so $name is not installed"
  elif out="$(DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" 2>&1)"; then
    installed_by_us=yes
    pass "$name installs with apt"
    expect_host_basics "installed host" /usr/bin/zendrel-host
    expect_check_passes "installed host's check of the packaged driver folder" "$driver/zendrel" /usr/bin/zendrel-host
    page="$(man -w zendrel-host 2>&1)"
    if [[ "$page" == /usr/share/man/man1/zendrel-host.1.gz ]]; then pass "man finds $page"; else fail "man -w zendrel-host" "'$page'"; fi
    if out="$(DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zendrel-host 2>&1)" && [[ ! -e /usr/bin/zendrel-host ]]; then
      installed_by_us=""
      pass "$name removes with apt, /usr/bin/zendrel-host gone"
    else
      fail "removing $name" "$out"
    fi
  else
    fail "apt install $deb" "$out"
  fi
fi

# The Windows driver folder, checked by the Windows host.
one_package zip 'zendrel-driver-*-win64.zip' 'Windows driver archive'
if [[ -n "$zip" ]]; then
  mkdir -p "$work/driver-windows"
  (cd "$work/driver-windows" && cmake -E tar xf "$zip")
  got="$(files_in "$work/driver-windows")"
  if [[ "$got" == "zendrel/bin/win64/driver_zendrel.dll" ]]; then
    pass "$(basename "$zip") holds the driver folder as the runtime loads it: $got"
  else
    fail "$(basename "$zip")" "holds '$got', wanted only zendrel/bin/win64/driver_zendrel.dll"
  fi
  if [[ ${#windows_host[@]} -gt 0 ]]; then
    expect_check_passes "Windows host's check of the zip's driver folder" "$work/driver-windows/zendrel" "${windows_host[@]}"
  else
    note "no Windows host given: the zip's driver is not checked"
  fi
fi

echo "packages: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
