#!/usr/bin/env bash
# The log viewer lnav reads tracestamp's copies with the format file that
# ships with the tool: every timed line of the shipped example is
# recognised in each form (time only, --date, --iso, --utc) with its
# relative time as a field, the parsed times are the stamped moments, and a
# --date copy, an --iso copy and a host's syslog open together merged in
# time order. A --utc copy of a Berlin trace across the October change of
# the clocks merges with a New York syslog and a journald export by the
# true moment, line by line, whatever zone lnav runs in. Checked through
# lnav's SQL interface, headless.
#   lnav_test.sh TOOL FORMAT_FILE EXAMPLES_DIR
set -euo pipefail
tool=$(realpath "$1")
format=$(realpath "$2")
examples=$(realpath "$3")
if ! command -v lnav >/dev/null; then
  echo "skipped: lnav is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# lnav keeps its own settings under HOME: a scratch one. Times in UTC.
export HOME=$work TZ=UTC
mkdir -p "$work/config/formats/tracestamp"
cp "$format" "$work/config/formats/tracestamp/"
cp "$examples/trace.log" "$work/"
cd "$work"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

"$tool" --year 2026 -o time.txt trace.log
"$tool" --year 2026 --date -o date.txt trace.log
"$tool" --year 2026 --iso -o iso.txt trace.log
"$tool" --year 2026 --utc -o utc.txt trace.log
# A copy without a date is dated by its file's day; so is a syslog.
printf '%s\n' 'Jul 22 18:20:00 dsp-host kernel: eth0: link down' \
  'Jul 22 19:00:00 dsp-host dspd[42]: trace dump requested' > host.log
touch -d '2026-07-22 20:00:00' time.txt host.log

# The last line of what an SQL statement prints, without its padding.
query() {
  lnav -I "$work/config" -n -c ";$1" "${@:2}" | tail -n 1 | sed 's/^ *//; s/ *$//'
}

timed=$(grep -c '^ [0-9]' trace.log)
for form in time date iso utc; do
  table=tracestamp_log
  [ "$form" = utc ] && table=tracestamp_utc_log
  count=$(query "SELECT count(*) FROM $table WHERE relative IS NOT NULL" "$form.txt")
  [ "$count" = "$timed" ] || fail "$form: $count timed lines recognised, not $timed"
  moment=$(query "SELECT log_time FROM $table WHERE relative = '12:34.567'" "$form.txt")
  [ "$moment" = "2026-07-22 18:27:35.567" ] || fail "$form: 12:34.567 read as $moment"
done
# The hex dump stays with the timed line before it, as part of its message.
body=$(query "SELECT count(*) FROM tracestamp_log WHERE relative = '0:01.251' AND log_text LIKE '%de ad be ef%'" date.txt)
[ "$body" = "1" ] || fail "the hex dump is not part of the line before it"

# Merged: every row in time order, the host's lines among the trace's.
merged=$(lnav -I "$work/config" -n -c ";SELECT log_time, log_format FROM all_logs" date.txt iso.txt host.log | tail -n +2)
sort -c <<<"$merged" 2>/dev/null || fail "not in time order: $merged"
before=$(awk '/syslog_log/ { print NR; exit }' <<<"$merged")
last=$(wc -l <<<"$merged")
[ -n "$before" ] && [ "$before" -gt 1 ] && [ "$before" -lt "$last" ] ||
  fail "the syslog's lines are not among the trace's: $merged"
grep -q '2026-07-22 18:20:00.000 syslog_log' <<<"$merged" || fail "the syslog's time: $merged"

# Across a change of the clocks: a Berlin trace from 00:00 to 01:30 UTC on
# 25 October 2026 (its clocks went back at 01:00 UTC, 03:00 summer time to
# 02:00), stamped --utc; a New York syslog, whose local times lnav reads in
# its own zone; a journald export, of absolute times. Every line, in order
# of the true moment, by its text's last word.
{
  for minute in 0 10 20 30 40 50 60 70 80 90; do
    printf ' %d:00.000 trace%02d\n' "$minute" "$minute"
  done
  echo 'Host trace dump timestamp is 10/25 02:30:0.0'
} > berlin.log
"$tool" --tz Europe/Berlin --year 2026 --utc -o berlin.txt berlin.log 2>/dev/null
printf '%s\n' 'Oct 24 20:45:00 nyhost app[7]: syslog0045' 'Oct 24 21:15:00 nyhost app[7]: syslog0115' \
  > newyork.log
touch -d '2026-10-25 12:00:00 UTC' newyork.log
# 00:35, 01:05 and 01:35 UTC, in microseconds since 1970.
for at in 1792888500 1792890300 1792892100; do
  minutes=$(( (at - 1792886400) / 60 ))
  printf '{"__REALTIME_TIMESTAMP":"%d000000","_HOSTNAME":"host","SYSLOG_IDENTIFIER":"dspd","_PID":"42","PRIORITY":"6","MESSAGE":"journal%02d%02d"}\n' \
    "$at" $((minutes / 60)) $((minutes % 60))
done > journal.json
expected="trace00 trace10 trace20 trace30 journal0035 trace40 syslog0045 trace50 trace60 journal0105 trace70 syslog0115 trace80 trace90 journal0135"
for zone in America/New_York Asia/Kolkata; do
  files="berlin.txt journal.json"
  want=$expected
  # The syslog's times are New York's: read where lnav runs there.
  if [ "$zone" = America/New_York ]; then
    files="$files newyork.log"
  else
    want=$(tr ' ' '\n' <<<"$expected" | grep -v syslog | tr '\n' ' ' | sed 's/ $//')
  fi
  # shellcheck disable=SC2086
  order=$(TZ=$zone lnav -I "$work/config" -n -c ";SELECT log_text FROM all_logs" $files |
    tail -n +2 | grep -o '[a-z]*[0-9][0-9][0-9]*' | grep -E '^(trace|journal|syslog)' | tr '\n' ' ' |
    sed 's/ $//')
  [ "$order" = "$want" ] || fail "in $zone, merged as: $order"
done

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
