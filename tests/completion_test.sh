#!/usr/bin/env bash
# Loads each shell's completion for tracestamp in that shell, as a user's
# shell loads it, and asks it to complete an option, a year after --year
# (and after "--year=", in bash and fish), a zone after --tz where the
# zone data lists its zones, a folder after --output-dir, and a trace in a folder of a trace and its
# copy: the trace is offered, the copy not. Usage: completion_test.sh
# COMPLETIONS_FOLDER. A shell that is not installed is skipped, and said so.
set -euo pipefail
folder=$(realpath "$1")
year=$(date +%Y)
failed=0
zones=${TZDIR:-/usr/share/zoneinfo}/tzdata.zi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch trace.log trace.log.txt
mkdir copies

expect() {  # shell, what was typed, the completions given, one that must be among them
  if grep -qxF -- "$4" <<<"$3"; then
    echo "ok: $1 completes '$2' with $4"
  else
    echo "FAIL: $1 completes '$2' with [$3], not $4"
    failed=1
  fi
}

expect_not() {  # shell, what was typed, the completions given, one that must not be among them
  if grep -qxF -- "$4" <<<"$3"; then
    echo "FAIL: $1 completes '$2' with $4"
    failed=1
  else
    echo "ok: $1 does not complete '$2' with $4"
  fi
}

bash_complete() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tracestamp
           printf "%s\n" "${COMPREPLY[@]}"' _ "$folder/tracestamp.bash" "$@"
}
expect bash "tracestamp --d" "$(bash_complete tracestamp --d)" --date
expect bash "tracestamp --year " "$(bash_complete tracestamp --year '')" "$year"
# bash splits "--year=" into "--year" and "=".
expect bash "tracestamp --year=" "$(bash_complete tracestamp --year =)" "$year"
expect bash "tracestamp --year=20" "$(bash_complete tracestamp --year = 20)" "$year"
expect bash "tracestamp tr" "$(bash_complete tracestamp tr)" trace.log
expect_not bash "tracestamp tr" "$(bash_complete tracestamp tr)" trace.log.txt
expect bash "tracestamp -o tr" "$(bash_complete tracestamp -o tr)" trace.log.txt
expect bash "tracestamp --output-dir c" "$(bash_complete tracestamp --output-dir c)" copies
expect_not bash "tracestamp --output-dir " "$(bash_complete tracestamp --output-dir '')" trace.log
if [ -r "$zones" ]; then
  expect bash "tracestamp --tz Europe/Be" "$(bash_complete tracestamp --tz Europe/Be)" Europe/Berlin
  expect bash "tracestamp --tz=Europe/Be" "$(bash_complete tracestamp --tz = Europe/Be)" Europe/Berlin
fi

if command -v fish >/dev/null; then
  fish_complete() { fish -c "source '$folder/tracestamp.fish'; complete -C '$1'" | cut -f1; }
  expect fish "tracestamp --d" "$(fish_complete 'tracestamp --d')" --date
  expect fish "tracestamp --year " "$(fish_complete 'tracestamp --year ')" "$year"
  expect fish "tracestamp --year=" "$(fish_complete 'tracestamp --year=')" "--year=$year"
  expect fish "tracestamp tr" "$(fish_complete 'tracestamp tr')" trace.log
  expect_not fish "tracestamp tr" "$(fish_complete 'tracestamp tr')" trace.log.txt
  expect fish "tracestamp --output-dir c" "$(fish_complete 'tracestamp --output-dir c')" copies/
  expect_not fish "tracestamp --output-dir " "$(fish_complete 'tracestamp --output-dir ')" trace.log
  if [ -r "$zones" ]; then
    expect fish "tracestamp --tz Europe/Be" "$(fish_complete 'tracestamp --tz Europe/Be')" Europe/Berlin
  fi
else
  echo "skipped: fish is not installed"
fi

if command -v zsh >/dev/null; then
  # zsh completes only at a prompt: an interactive zsh on a pseudo-terminal
  # is typed at, and its compadd writes what it would offer to a file.
  zsh_complete() {
    local matches
    matches=$(mktemp)
    zsh -f -c '
      zmodload zsh/zpty
      zpty z zsh -f -i
      zpty -w z "PROMPT=\"\"; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
      zpty -w z "compadd() {
        if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
        typeset -a hits; builtin compadd -A hits \"\$@\"; print -rl -- \$hits >> $3
      }"
      zpty -w z "$2"$'"'"'\t'"'"'
      for i in {1..100}; do [[ -s $3 ]] && break; sleep 0.1; done
      zpty -d z' _ "$folder" "$1" "$matches"
    cat "$matches"
    rm -f "$matches"
  }
  expect zsh "tracestamp --d" "$(zsh_complete 'tracestamp --d')" --date
  expect zsh "tracestamp --year " "$(zsh_complete 'tracestamp --year ')" "$year"
  expect zsh "tracestamp tr" "$(zsh_complete 'tracestamp tr')" trace.log
  expect_not zsh "tracestamp tr" "$(zsh_complete 'tracestamp tr')" trace.log.txt
  if [ -r "$zones" ]; then
    expect zsh "tracestamp --tz Europe/Be" "$(zsh_complete 'tracestamp --tz Europe/Be')" Europe/Berlin
  fi
else
  echo "skipped: zsh is not installed"
fi
exit $failed
