# fish completion for tracestamp: its options, a zone for --tz, a year for
# --year, files for -o, folders for --output-dir, and for the traces files but the copies (*.txt).
# Installed into fish's vendor_completions.d.
complete -c tracestamp -l date -d 'Put the date before the time of day'
complete -c tracestamp -l iso -d "Write each moment in ISO 8601 with its zone's offset"
complete -c tracestamp -l utc -d 'Write each moment in ISO 8601 in UTC'
complete -c tracestamp -l tz -x -a "(awk '\$1 == \"Z\" { print \$2 } \$1 == \"L\" { print \$3 }' (set -q TZDIR; and echo \$TZDIR; or echo /usr/share/zoneinfo)/tzdata.zi 2>/dev/null)" -d "The time zone the trace's host was in"
complete -c tracestamp -l year -x -a '(date +%Y; math (date +%Y) - 1)' -d "The anchor's year, 1601 to 9999"
complete -c tracestamp -s o -l output -r -F -d 'Write the copy to PATH (- for standard output)'
complete -c tracestamp -l output-dir -x -a '(__fish_complete_directories (commandline -ct))' -d 'Write each copy into FOLDER'
complete -c tracestamp -l keep-time -d "Give each copy its trace's modification time"
complete -c tracestamp -l earlier -d "At a change of the clocks, take the anchor's earlier moment"
complete -c tracestamp -l check -d 'Show what a run would take from each trace; write nothing'
complete -c tracestamp -s h -l help -d 'Show the help'
complete -c tracestamp -s V -l version -d 'Show the version'
# The traces: files and folders, but not the copies tracestamp wrote.
complete -c tracestamp -f -a '(__fish_complete_path (commandline -ct) | string match -rv "\.txt(\t.*)?\$")'
