#!/usr/bin/env bash
# Ctrl+C stops the Windows executable part-way and leaves the older copy as
# it was, or none, and nothing else: run under Wine, which turns a SIGINT
# into the console's Ctrl+C event. Wine delivers no other console event this
# way (Ctrl+Break, closing the console, log-off and shut-down have no such
# door), and none to a test runner of its own without a console window.
#   wine_ctrl_c_test.sh TRACESTAMP_EXE
# The runs are watched through inotify (inotifywait, of inotify-tools): the
# test waits for the events it needs, never for a time.
set -euo pipefail
tool=$1
wine=${WINE:-/usr/lib/wine/wine64}
command -v inotifywait >/dev/null || { echo "needs inotifywait (inotify-tools)"; exit 1; }
folder=$(mktemp -d)
# The watch's pipe, apart from the folder whose files are counted.
control=$(mktemp -d)
trap 'rm -rf "$folder" "$control"' EXIT
mkfifo "$control/events"
cd "$folder"

# 256 MB: the run is still writing when its new file is seen to grow.
# (yes ends by SIGPIPE when head has enough.)
{ yes ' 12:34.567 rx: frame received on port A' || true; } | head -n 6700000 > trace.log
printf ' 12:34.567 last\nHost trace dump timestamp is 7/22 19:16:16.500\n' >> trace.log
before=$(cksum < trace.log)

failed=0
fail() { echo "$1"; failed=1; }

# The files in the folder beside the trace and the run's standard output.
others() { ls -A | grep -v -x -e trace.log -e stdout.txt || true; }

# Reads the watch's lines until one matches `pattern`: false when none
# comes within a minute of the one before, which only a broken run takes,
# however busy the machine.
await() {
  local pattern=$1 line
  while read -r -t 60 line <&3; do
    # The pattern is a glob, and so unquoted.
    [[ $line == $pattern ]] && return 0
  done
  return 1
}

# Starts the tool, waits until the new file it writes the copy into grows,
# sends Ctrl+C and waits for the run to end, and for Wine's server to close
# its handles, which deletes the new file marked for deletion: a moment
# after `wait` returns (on Windows, before). Both are told by inotify, as no
# other word of them comes from Wine. Then the folder holds `older` as the
# copy, or no copy where it is empty.
interrupt_while_writing() {
  local older=$1
  rm -f trace.log.txt
  [ -z "$older" ] || printf '%s' "$older" > trace.log.txt
  inotifywait -m -e modify -e delete --format '%e %f' . > "$control/events" 2>&1 &
  local watch=$!
  exec 3< "$control/events"
  await "Watches established." || fail "inotify set up no watch"
  "$wine" "$tool" trace.log > stdout.txt &
  local pid=$!
  await "MODIFY trace.log.txt.*.tracestamp-new" || fail "the run wrote no new file"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  # STATUS_CONTROL_C_EXIT, 0xC000013A, of which Wine passes on the low byte.
  [ "$status" -eq 58 ] || fail "exit status $status, not 58 (STATUS_CONTROL_C_EXIT)"
  [ "$(cksum < trace.log)" = "$before" ] || fail "the source changed"
  await "DELETE trace.log.txt.*.tracestamp-new" || fail "the new file was not deleted"
  kill "$watch"
  wait "$watch" || true
  exec 3<&-
  if [ -z "$older" ]; then
    [ -z "$(others)" ] || fail "left: $(others)"
  else
    [ "$(others)" = trace.log.txt ] || fail "left: $(others)"
    [ "$(cat trace.log.txt)" = "$older" ] || fail "the older copy changed"
  fi
  [ ! -s stdout.txt ] || fail "printed: $(cat stdout.txt)"
}

interrupt_while_writing ""
interrupt_while_writing "an older copy"

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
