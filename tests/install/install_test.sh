#!/usr/bin/env bash
# `cmake --install` as a user runs it, and what it installs: the files and
# their places, whole and by component; the installed host, which has no
# module of its own and says so, and the build's version; its man page, which
# must give every command, option (with its range and default) and exit code
# of the host's help and render without a warning; its bash completion.
# Usage: install_test.sh <build folder> <source folder> <the build's zendrel-host>
set -uo pipefail
build="$1"
source="$2"
reference="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAIL  %s\n' "$1"; [[ $# -lt 2 ]] || printf '%s\n' "$2" | sed 's/^/      /'; }
expect_equal() { if [[ "$2" == "$3" ]]; then pass; else fail "$1" "got:"$'\n'"$2"$'\n'"wanted:"$'\n'"$3"; fi; }

files_in() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }

install_into() {
  local prefix="$work/$1"
  shift
  if ! out="$(cmake --install "$build" --prefix "$prefix" "$@" 2>&1)"; then
    fail "cmake --install $*" "$out"
  fi
}

# The layout, whole and by component.
docs="$(cd "$source" && find docs -maxdepth 1 -name '*.md' | sed 's|^|share/doc/zendrel-host/|' | LC_ALL=C sort)"
host_files="$(printf '%s\n' bin/zendrel-host share/bash-completion/completions/zendrel-host \
  share/doc/zendrel-host/README.md "$docs" share/man/man1/zendrel-host.1.gz | LC_ALL=C sort)"
driver_files="drivers/zendrel/bin/linux64/driver_zendrel.so"
install_into all
install_into host --component host
install_into driver --component driver
expect_equal "cmake --install: the files" "$(files_in "$work/all")" \
  "$(printf '%s\n' "$host_files" "$driver_files" | LC_ALL=C sort)"
expect_equal "cmake --install --component host: the files" "$(files_in "$work/host")" "$host_files"
expect_equal "cmake --install --component driver: the files" "$(files_in "$work/driver")" "$driver_files"
host="$work/all/bin/zendrel-host"
[[ -x "$host" ]] || { fail "no installed host at $host"; echo "install: $passed passed, $failed failed"; exit 1; }

# The installed host: the build's version, and no module of its own.
want_version="$("$reference" --version)"
expect_equal "installed --version" "$("$host" --version 2>&1)" "$want_version"
expect_equal "installed check --version" "$("$host" check --version 2>&1)" "$want_version"
# words | the line on standard error (after "zendrel-host: ")
refusals=(
  "|run wants a MODULE"
  "--frames 10 --hz 1000|run wants a MODULE"
  "run --json|run wants a MODULE"
  "check|check wants a MODULE"
  "check --only ^poses --junit -|check wants a MODULE"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r words want <<<"$row"
  # shellcheck disable=SC2086 # the words are the command's
  out="$(cd "$work" && "$host" $words 2>"$work/stderr")"
  rc=$?
  err="$(cat "$work/stderr")"
  if [[ $rc -eq 2 && -z "$out" && "$(grep -c . <<<"$err")" -eq 1 && "$err" == "zendrel-host: $want: a module file or a driver folder such as drivers/zendrel, since this host has no module of its own (see zendrel-host"*" --help)" ]]; then
    pass
  else
    fail "installed host '$words' without MODULE" "exit $rc (wanted 2), stdout '$out', stderr '$err'"
  fi
done
# What needs no module still works, and a MODULE given runs.
"$host" check --list >/dev/null 2>&1 || fail "installed host: check --list needs no MODULE, but failed"
out="$("$host" check --only '^module\.' "$work/all/drivers/zendrel" 2>&1)" || fail "installed host: check of the installed driver folder failed" "$out"
out="$("$host" --frames 10 "$work/all/drivers/zendrel/bin/linux64/driver_zendrel.so" 2>&1)" || fail "installed host: a run of the installed module failed" "$out"
for words in "--help" "check --help" "help" "help check"; do
  # shellcheck disable=SC2086
  text="$("$host" $words)"
  [[ "$text" == *"This host has no module of its own: MODULE must be given."* || "$text" == *"MODULE must be given; --list needs none."* ]] ||
    fail "installed $words does not say that MODULE must be given"
  [[ "$text" != *"$build"* && "$text" != *"[MODULE]"* ]] ||
    fail "installed $words names the build tree or an optional MODULE" "$text"
done

# The man page: its sections read back as a person sees them, on one line
# each, against the host's help.
man_page="$work/all/share/man/man1/zendrel-host.1.gz"
warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)"
expect_equal "man --warnings on the man page" "$warnings" ""
rendered="$(MANWIDTH=1000 man -E ascii -l "$man_page" 2>/dev/null | col -b)"
squeeze() { tr -s ' \t\n' ' ' | sed 's/^ //; s/ $//'; }
man_section() { awk -v title="$1" '$0 == title {inside = 1; next} /^[A-Z]/ {inside = 0} inside' <<<"$rendered" | squeeze; }
# The entries of a section of the help, each on one line, blanks squeezed.
help_entries() {
  awk -v title="$1:" '
    $0 == title {inside = 1; next}
    inside && /^$/ {exit}
    inside && /^  [^ ]/ {if (entry != "") print entry; entry = $0; next}
    inside {entry = entry " " $0}
    END {if (entry != "") print entry}' | while read -r entry; do squeeze <<<"$entry"; echo; done
}
run_help="$("$host" --help)"
check_help="$("$host" check --help)"
help_help="$("$host" help --help)"
# help text | its section | the man page's section
sections=(
  "run_help|Commands|COMMANDS"
  "run_help|Options of run|OPTIONS OF RUN"
  "check_help|Options|OPTIONS OF CHECK"
  "help_help|Options|OPTIONS OF HELP"
  "run_help|Exit codes|EXIT STATUS"
)
for row in "${sections[@]}"; do
  IFS='|' read -r text title heading <<<"$row"
  page="$(man_section "$heading")"
  entries=0
  while read -r entry; do
    entries=$((entries + 1))
    [[ "$page" == *"$entry"* ]] || fail "the man page's $heading lacks '$entry' of $text's '$title'"
  done < <(help_entries "$title" <<<"${!text}")
  [[ $entries -gt 0 ]] && pass || fail "$text has no entries under '$title:'"
done
synopsis="$(man_section SYNOPSIS)"
while read -r usage; do
  [[ "$synopsis" == *"$usage"* ]] || fail "the man page's SYNOPSIS lacks '$usage'"
done < <(sed -n '1,/^$/{s/^Usage://; s/^ *//; /./p}' <<<"$run_help")

# The completion, as bash calls it: the words of the line typed so far, the
# cursor at its end, "=" a word of its own.
completion="$work/all/share/bash-completion/completions/zendrel-host"
bash -n "$completion" || fail "the completion is no bash"
# shellcheck disable=SC1090
source "$completion"
complete_line() {
  local line="$1"
  local -a words
  read -ra words <<<"${line//=/ = }"
  [[ "$line" != *" " ]] || words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  _zendrel_host
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}
long_options() { grep -oE '^  (-[a-zA-Z], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | LC_ALL=C sort | paste -sd' '; }
mkdir -p "$work/cwd/drivers/zendrel"
touch "$work/cwd/driver_x.so" "$work/cwd/poses.csv"
# line typed | what is offered, sorted
completions=(
  "zendrel-host |check driver_x.so drivers help poses.csv run"
  "zendrel-host ch|check"
  "zendrel-host dr|driver_x.so drivers"
  "zendrel-host check dr|driver_x.so drivers"
  "zendrel-host help |check help run"
  "zendrel-host help c|check"
  "zendrel-host --co|--color"
  "zendrel-host --color |always auto never"
  "zendrel-host --color=al|always"
  "zendrel-host check --format |github json text"
  "zendrel-host check --format=|github json text"
  "zendrel-host check --only-f|--only-failed"
  "zendrel-host --po|--poses"
  "zendrel-host check --po|"
  "zendrel-host run --json d|driver_x.so drivers"
  "zendrel-host --poses p|poses.csv"
  "zendrel-host check --junit p|poses.csv"
  "zendrel-host --frames |"
  "zendrel-host check --only |"
  "zendrel-host --property |"
  "zendrel-host --|$(long_options <<<"$run_help")"
  "zendrel-host run --|$(long_options <<<"$run_help")"
  "zendrel-host check --|$(long_options <<<"$check_help")"
  "zendrel-host help --|$(long_options <<<"$help_help")"
)
for row in "${completions[@]}"; do
  IFS='|' read -r line want <<<"$row"
  expect_equal "completion of '$line'" "$(cd "$work/cwd" && complete_line "$line")" "$want"
done

echo "install: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
