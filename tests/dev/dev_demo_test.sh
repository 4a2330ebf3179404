#!/usr/bin/env bash
# ./dev demo as a person sees it: the configure and build say nothing unless
# they fail, and then all they said is shown, on standard error, and nothing
# runs; after a good build only the host's report is shown, the module built
# beside it given as MODULE.
# Usage: dev_demo_test.sh <path of ./dev>
set -uo pipefail
dev="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/demo/host"
# Everything installed, so ./dev goes straight to the build.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
printf 'install ok installed'
FAKE
# cmake talks as a build does; it fails at the step named in $FAKE_FAIL.
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "cmake said: $*"
echo "cmake warned: $*" >&2
[[ "$*" != "$FAKE_FAIL" ]]
FAKE
cat >"$work/demo/host/zendrel-host" <<'FAKE'
#!/usr/bin/env bash
echo "report of $*"
echo "zendrel-host: the run's own line" >&2
FAKE
chmod +x "$work/bin/"* "$work/demo/host/zendrel-host"

module="$work/demo/driver/driver_zendrel.so"
failures=0
# case | the step that fails | exit | standard output | standard error (;-separated lines)
rows=(
  "builds|none|0|report of --hz 1000 $module|zendrel-host: the run's own line"
  "configure-fails|--preset demo|1||cmake said: --preset demo;cmake warned: --preset demo;dev: failed: cmake --preset demo"
  "build-fails|--build --preset demo|1||cmake said: --build --preset demo;cmake warned: --build --preset demo;dev: failed: cmake --build --preset demo"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name step want_exit want_out want_err <<<"$row"
  PATH="$work/bin:$PATH" FAKE_FAIL="$step" ZENDREL_DPKG_QUERY="$work/bin/dpkg-query" ZENDREL_DEMO_BUILD="$work/demo" \
    "$dev" demo >"$work/out" 2>"$work/err" </dev/null
  got_exit=$?
  got_out="$(cat "$work/out")"
  got_err="$(paste -sd';' "$work/err")"
  problems=()
  [[ "$got_exit" == "$want_exit" ]] || problems+=("exit $got_exit, wanted $want_exit")
  [[ "$got_out" == "$want_out" ]] || problems+=("standard output: '$got_out', wanted '$want_out'")
  [[ "$got_err" == "$want_err" ]] || problems+=("standard error: '$got_err', wanted '$want_err'")
  if [[ ${#problems[@]} -gt 0 ]]; then
    failures=$((failures + 1))
    echo "FAIL $name:"
    printf '  %s\n' "${problems[@]}"
  fi
done

[[ $failures -eq 0 ]] && echo "all demo cases passed"
exit $(( failures > 0 ))
