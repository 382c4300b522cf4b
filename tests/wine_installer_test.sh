#!/usr/bin/env bash
# The Windows installer, under Wine, in a fresh prefix of the test's own:
# a silent install for the user puts the files in place, appends one entry
# to the user's PATH, puts tracestamp into "Send to" and registers it for
# "Apps and features"; a new console finds tracestamp on PATH and stamps
# the shipped example with it, and with --tz from the zone data it brought;
# the "Send to" target stamps two traces; the
# same installer again adds nothing; over a newer version it installs
# nothing, with its status and a line in its log; into another folder it
# moves the installation; a silent uninstall leaves nothing behind, in the
# temporary folder neither, and PATH as it was, byte for byte. Then the
# same for all users.
#   wine_installer_test.sh SETUP_EXE EXAMPLES_DIR VERSION
set -euo pipefail
setup=$(realpath "$1")
examples=$(realpath "$2")
expected_version=$3
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
work=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$work"' EXIT

failed=0
fail() { echo "FAILED: $*"; failed=1; }

# A registry value as `reg query` prints it: "<name> <type> <data>", or nothing.
query() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -i "^ *$2 " | sed 's/^ *//' || true; }

# Starts the prefix, and gives the user a PATH of their own to append to.
"$wine" wineboot -i >/dev/null 2>&1
old_path='C:\tools\one;C:\Program Files\two'
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$old_path" /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w

windows_user=$(id -un)
user_folder="$WINEPREFIX/drive_c/users/$windows_user"
folder="$user_folder/AppData/Local/Programs/tracestamp"
windows_folder="C:\\users\\$windows_user\\AppData\\Local\\Programs\\tracestamp"
send_to="$user_folder/AppData/Roaming/Microsoft/Windows/SendTo/tracestamp.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tracestamp'

install() {
  "$wine" "$setup" /S "$@"
  /usr/lib/wine/wineserver -w
}

# Uninstalls silently what is installed in the folder $1, and checks that
# the folder is gone. The uninstaller runs from a copy of itself, which may
# end after the first.
# The temporary folder must be as it was after it, too: the copy removes
# its own folder a moment after it has ended.
temp="$user_folder/Temp"
uninstall() {
  "$wine" "$1/uninstall.exe" /S
  /usr/lib/wine/wineserver -w
  for _ in $(seq 100); do
    [ -e "$1" ] || [ -n "$(ls -A "$temp")" ] || break
    sleep 0.1
  done
  [ ! -e "$1" ] || fail "left in the folder: $(ls "$1")"
  [ -z "$(ls -A "$temp")" ] || fail "left in the temporary folder: $(ls -A "$temp")"
}

programs="$user_folder/AppData/Local/Programs"
[ ! -e "$programs" ] || fail "a fresh prefix has $programs already: the test below means nothing"
install
for file in tracestamp.exe README.md LICENSE.txt docs/guide.md tracestamp.ps1 tracestamp.json uninstall.exe \
            zoneinfo/Europe/Berlin zoneinfo/UTC; do
  [ -f "$folder/$file" ] || fail "$file is not installed in $folder"
done
path_after=$(query 'HKCU\Environment' Path)
[ "$path_after" = "Path    REG_EXPAND_SZ    $old_path;$windows_folder" ] || fail "PATH after installing: $path_after"
[ -f "$send_to" ] || fail "no Send to shortcut"
grep -q "tracestamp.exe" <(tr -d '\0' < "$send_to") || fail "the Send to shortcut names no tracestamp.exe"
for value in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString EstimatedSize; do
  [ -n "$(query "$key" "$value")" ] || fail "the uninstall key has no $value"
done
[ "$(query "$key" DisplayVersion)" = "DisplayVersion    REG_SZ    $expected_version" ] ||
  fail "version: $(query "$key" DisplayVersion)"

# A new console finds tracestamp on PATH.
cp "$examples/trace.log" "$work/trace.log"
version=$(cd "$work" && "$wine" cmd /c tracestamp --version 2>/dev/null | tr -d '\r')
[ "$version" = "tracestamp $expected_version" ] || fail "tracestamp --version from PATH printed: $version"
(cd "$work" && "$wine" cmd /c tracestamp trace.log >/dev/null 2>&1) || fail "stamping through PATH failed"
cmp -s "$work/trace.log.txt" "$examples/trace.log.stamped" || fail "the copy stamped through PATH differs"
# The host's zone named, from the zone data the installer brought: Wine,
# like Windows, has none of its own.
(cd "$work" && "$wine" cmd /c tracestamp --tz Europe/Berlin --iso trace.log >/dev/null 2>&1) ||
  fail "stamping with --tz failed"
grep -q 'T18:15:01.000+02:00 ' "$work/trace.log.txt" || fail "the copy stamped with --tz is not in Berlin's time"

# What "Send to" starts: the installed tool with the selected traces.
cp "$examples/trace.log" "$work/a.log"
cp "$examples/trace.log" "$work/b.log"
(cd "$work" && "$wine" "$folder/tracestamp.exe" a.log b.log </dev/null >/dev/null 2>&1) || fail "the Send to target failed"
for trace in a b; do
  cmp -s "$work/$trace.log.txt" "$examples/trace.log.stamped" || fail "$trace.log was not stamped"
done

# The same version again: one entry on PATH still.
install
[ "$(query 'HKCU\Environment' Path)" = "$path_after" ] || fail "PATH after a second install: $(query 'HKCU\Environment' Path)"

# Over a newer version, a silent install does nothing: ERROR_PRODUCT_VERSION
# (1638, of which a process status keeps 1638 mod 256) and a line in
# tracestamp-setup.log in the temporary folder.
"$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d 99.0.0 /f >/dev/null 2>&1
status=0
"$wine" "$setup" /S || status=$?
/usr/lib/wine/wineserver -w
[ "$status" -eq $((1638 % 256)) ] || fail "a downgrade ended with status $status"
grep -q "99.0.0 is installed, newer than $expected_version; nothing was installed" "$temp/tracestamp-setup.log" ||
  fail "a downgrade said nothing in its log"
rm -f "$temp/tracestamp-setup.log"
[ "$(query "$key" DisplayVersion)" = "DisplayVersion    REG_SZ    99.0.0" ] || fail "a downgrade changed the version"
"$wine" reg add "$key" /v DisplayVersion /t REG_SZ /d "$expected_version" /f >/dev/null 2>&1

# Into another folder: the installation moves there, with its PATH entry;
# nothing is left of the first.
install '/D=C:\Tools\ts'
moved="$WINEPREFIX/drive_c/Tools/ts"
[ -f "$moved/tracestamp.exe" ] || fail "not installed in C:\Tools\ts"
[ ! -e "$folder" ] || fail "the first installation is left: $(ls "$folder")"
[ "$(query 'HKCU\Environment' Path)" = "Path    REG_EXPAND_SZ    $old_path;C:\Tools\ts" ] ||
  fail "PATH after moving: $(query 'HKCU\Environment' Path)"
# The Programs folder the first installation made went with it.
[ ! -e "$programs" ] || fail "the folder it made is left: $programs"
[ "$(query "$key" InstallLocation)" = "InstallLocation    REG_SZ    C:\Tools\ts" ] ||
  fail "the uninstall key after moving: $(query "$key" InstallLocation)"
[ -f "$send_to" ] || fail "no Send to shortcut after moving"

uninstall "$moved"
[ ! -e "$WINEPREFIX/drive_c/Tools" ] || fail "the folder it made is left: C:\Tools"
[ ! -e "$send_to" ] || fail "the Send to shortcut is left"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "the uninstall key is left"
[ "$(query 'HKCU\Environment' Path)" = "Path    REG_EXPAND_SZ    $old_path" ] ||
  fail "PATH after uninstalling: $(query 'HKCU\Environment' Path)"

# For every user, from an administrator (Wine's user is one): the program
# folder, the machine's PATH and the machine's uninstall key, all taken
# away again.
machine_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
machine_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tracestamp'
machine_path=$(query "$machine_environment" Path)
install /ALLUSERS
machine_folder="$WINEPREFIX/drive_c/Program Files/tracestamp"
[ -f "$machine_folder/tracestamp.exe" ] || fail "not installed for all users in $machine_folder"
[ "$(query "$machine_environment" Path)" = "$machine_path;C:\Program Files\tracestamp" ] ||
  fail "the machine's PATH after installing: $(query "$machine_environment" Path)"
"$wine" reg query "$machine_key" >/dev/null 2>&1 || fail "no uninstall key for all users"
uninstall "$machine_folder"
# A folder that was there before stays.
[ -d "$WINEPREFIX/drive_c/Program Files" ] || fail "Program Files went with the uninstall"
[ "$(query "$machine_environment" Path)" = "$machine_path" ] ||
  fail "the machine's PATH after uninstalling: $(query "$machine_environment" Path)"
"$wine" reg query "$machine_key" >/dev/null 2>&1 && fail "the uninstall key for all users is left"

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
