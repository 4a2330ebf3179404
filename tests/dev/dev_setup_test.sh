#!/usr/bin/env bash
# ./dev's set-up against a fake Debian system: which packages it finds
# missing, how it installs them (as root, through sudo, with fresh package
# lists when needed), and that it stops before any build when it cannot.
# Usage: dev_setup_test.sh <path of ./dev>
set -uo pipefail
dev="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin"
# dpkg-query -W -f='${Status}' <pkg>: installed when named in $work/installed.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
pkg="${!#}"
grep -qx "$pkg" "$FAKE/installed" && { printf 'install ok installed'; exit 0; }
echo "dpkg-query: no packages found matching $pkg" >&2; exit 1
FAKE
# apt-get update fills the lists; install fails without current lists when
# $FAKE/stale exists, and always when $FAKE/broken exists.
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $* [${DEBIAN_FRONTEND:-}]" >>"$FAKE/log"
case "$1" in
  update) rm -f "$FAKE/stale"; touch "$FAKE/lists/deb.debian.org_dists_main_binary-amd64_Packages" ;;
  install)
    if [[ -e "$FAKE/broken" || -e "$FAKE/stale" ]]; then echo "E: Unable to locate package ${!#}"; exit 100; fi
    shift 3; printf '%s\n' "$@" >>"$FAKE/installed" ;;
esac
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/usr/bin/env bash
echo "sudo" >>"$FAKE/log"; exec "$@"
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/usr/bin/env bash
echo "$FAKE_UID"
FAKE
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE/log"
FAKE
# The demo's host, run on the module once the build is done.
mkdir -p "$work/demo/host"
cat >"$work/demo/host/zendrel-host" <<'FAKE'
#!/usr/bin/env bash
echo "host $*" >>"$FAKE/log"
FAKE
chmod +x "$work/bin/"* "$work/demo/host/zendrel-host"
demo_calls="cmake --preset demo;cmake --build --preset demo;host --hz 1000 $work/demo/driver/driver_zendrel.so"

base="cmake g++ make binutils"
failures=0
# case | task | uid | sudo | apt-get | lists | installed | flags | exit | log (;-separated) | last line of output
rows=(
  "nothing-missing|demo|0|yes|yes|full|$base nlohmann-json3-dev||0|$demo_calls|"
  "root-no-package-lists|demo|0|yes|yes|empty|$base||0|apt-get update -qq [noninteractive];apt-get install -y -qq nlohmann-json3-dev [noninteractive];$demo_calls|dev: installing nlohmann-json3-dev"
  "root-stale-package-lists|demo|0|yes|yes|full|$base|stale|0|apt-get install -y -qq nlohmann-json3-dev [noninteractive];apt-get update -qq [noninteractive];apt-get install -y -qq nlohmann-json3-dev [noninteractive];$demo_calls|dev: installing nlohmann-json3-dev"
  "sudo-for-a-user|test|1000|yes|yes|full|cmake make binutils||0|sudo;apt-get install -y -qq g++ nlohmann-json3-dev libgtest-dev chromium [noninteractive];cmake --workflow --preset test|dev: installing g++ nlohmann-json3-dev libgtest-dev chromium"
  "user-without-sudo|demo|1000|no|yes|full|$base||1||dev: cannot install the packages this needs (not root and no sudo): install nlohmann-json3-dev"
  "no-apt-get|demo|0|yes|no|full|$base||1||dev: cannot install the packages this needs (no apt-get): install nlohmann-json3-dev"
  "install-fails|demo|0|yes|yes|full|$base|broken|1|apt-get install -y -qq nlohmann-json3-dev [noninteractive];apt-get update -qq [noninteractive];apt-get install -y -qq nlohmann-json3-dev [noninteractive]|dev: could not install nlohmann-json3-dev"
  "tsan-needs-no-more|tsan|0|yes|yes|full|$base nlohmann-json3-dev libgtest-dev||0|cmake --workflow --preset tsan|"
  "unknown-task|nonsense|0|yes|yes|full|||2||dev: unknown task 'nonsense' (./dev --help lists them)"
)

for row in "${rows[@]}"; do
  IFS='|' read -r name task uid sudo apt lists installed flags want_exit want_log want_last <<<"$row"
  export FAKE="$work/case-$name" FAKE_UID="$uid"
  rm -rf "$FAKE"; mkdir -p "$FAKE/lists"
  : >"$FAKE/log"
  printf '%s\n' $installed >"$FAKE/installed"
  [[ "$lists" == empty ]] || touch "$FAKE/lists/deb.debian.org_dists_main_binary-amd64_Packages"
  for flag in $flags; do touch "$FAKE/$flag"; done
  sudo_path="$work/bin/sudo"; [[ "$sudo" == yes ]] || sudo_path="$work/no/sudo"
  apt_path="$work/bin/apt-get"; [[ "$apt" == yes ]] || apt_path="$work/no/apt-get"

  output="$(PATH="$work/bin:$PATH" ZENDREL_DPKG_QUERY="$work/bin/dpkg-query" ZENDREL_APT_GET="$apt_path" \
    ZENDREL_SUDO="$sudo_path" ZENDREL_APT_LISTS="$FAKE/lists" ZENDREL_DEMO_BUILD="$work/demo" "$dev" "$task" 2>&1)"
  got_exit=$?
  got_log="$(paste -sd';' "$FAKE/log")"
  got_last="$(printf '%s\n' "$output" | tail -n 1)"
  # A failed set-up must stop before the build; a passing one says one line at most.
  problems=()
  [[ "$got_exit" == "$want_exit" ]] || problems+=("exit $got_exit, wanted $want_exit")
  [[ "$got_log" == "$want_log" ]] || problems+=("calls: '$got_log', wanted '$want_log'")
  [[ "$got_last" == "$want_last" ]] || problems+=("last line: '$got_last', wanted '$want_last'")
  if [[ "$want_exit" == 0 && "$(printf '%s' "$output" | grep -c .)" -gt 1 ]]; then
    problems+=("more than one line of set-up output: $output")
  fi
  if [[ ${#problems[@]} -gt 0 ]]; then
    failures=$((failures + 1))
    echo "FAIL $name (./dev $task):"
    printf '  %s\n' "${problems[@]}"
  fi
done

# --help lists every task that ./dev runs.
help="$("$dev" --help)"
for task in demo test layout asan tsan fuzz valgrind tidy bench windows-test windows-demo package ci; do
  grep -q "^  $task " <<<"$help" || { failures=$((failures + 1)); echo "FAIL: --help does not list $task"; }
done

[[ $failures -eq 0 ]] && echo "all set-up cases passed"
exit $(( failures > 0 ))
