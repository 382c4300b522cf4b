#!/usr/bin/env bash
# Ctrl+C stops the Windows executable part-way and leaves no copy, and a file
# moved over the copy meanwhile is left alone: run under Wine, which turns a
# SIGINT into the console's Ctrl+C event. Wine delivers no other console
# event this way (Ctrl+Break, closing the console, log-off and shut-down have
# no such door), and none to a test runner of its own without a console
# window.
#   wine_ctrl_c_test.sh TRACESTAMP_EXE
set -euo pipefail
tool=$1
wine=${WINE:-/usr/lib/wine/wine64}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"

# 256 MB: the run is still writing when the copy is seen to grow.
# (yes ends by SIGPIPE when head has enough.)
{ yes ' 12:34.567 rx: frame received on port A' || true; } | head -n 6700000 > trace.log
printf ' 12:34.567 last\nHost trace dump timestamp is 7/22 19:16:16.500\n' >> trace.log
before=$(cksum < trace.log)

failed=0
fail() { echo "$1"; failed=1; }

# Starts the tool, waits until its copy grows, runs "$@" (the user's doings
# meanwhile), sends Ctrl+C and waits for the run to end; `status` is then
# its exit status.
interrupt_while_writing() {
  rm -f trace.log.txt
  "$wine" "$tool" trace.log > stdout.txt &
  local pid=$!
  while [ ! -s trace.log.txt ] && kill -0 "$pid" 2>/dev/null; do sleep 0.001; done
  "$@"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  # STATUS_CONTROL_C_EXIT, 0xC000013A, of which Wine passes on the low byte.
  [ "$status" -eq 58 ] || fail "exit status $status, not 58 (STATUS_CONTROL_C_EXIT)"
  [ "$(cksum < trace.log)" = "$before" ] || fail "the source changed"
}

# Wine's server closes a process's handles, and so deletes the copy marked
# for deletion, when it sees the process gone: a moment after `wait` returns
# (on Windows, before). Polled for up to five seconds.
interrupt_while_writing true
for _ in $(seq 500); do
  [ -e trace.log.txt ] || break
  sleep 0.01
done
[ ! -e trace.log.txt ] || fail "the partial copy was left: $(stat -c %s trace.log.txt 2>&1) bytes"
[ ! -s stdout.txt ] || fail "printed: $(cat stdout.txt)"

# A file moved over the copy is the user's: it stays, and the run says it
# could not remove its unfinished copy.
move_notes_over_the_copy() {
  echo "the user's notes" > notes.txt
  mv notes.txt trace.log.txt
}
interrupt_while_writing move_notes_over_the_copy
sleep 0.5
[ "$(cat trace.log.txt 2>&1)" = "the user's notes" ] || fail "the moved file is gone or changed"
[ "$(cat stdout.txt)" = $' Failed to remove incomplete destination file!\r' ] ||
  fail "printed: $(cat stdout.txt)"

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
