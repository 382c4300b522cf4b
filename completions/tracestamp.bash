# bash completion for tracestamp: its options, a zone for --tz, a year for
# --year, files for -o, folders for --output-dir, and for the traces files but the copies (*.txt); a
# value joined by "=" (--year=2026) as well as after a blank. Installed
# where bash-completion loads it on demand
# (/usr/share/bash-completion/completions/tracestamp); elsewhere, `source`
# it from ~/.bashrc.
_tracestamp() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--year=2026" at the "=" (COMP_WORDBREAKS): the option
  # stands before it.
  if [[ $current == = ]]; then
    current=
  elif [[ $previous == = ]]; then
    previous=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD - 1}"; do
    # After "--" every word is a trace.
    if [[ $word == -- ]]; then
      _tracestamp_traces "$current"
      return
    fi
  done
  case $previous in
    -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      return
      ;;
    --output-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$current")
      return
      ;;
    --tz)
      # The zones of the zone data the tool reads (tzdata.zi lists them all,
      # links included).
      local zones=${TZDIR:-/usr/share/zoneinfo}/tzdata.zi
      [[ -r $zones ]] || return
      mapfile -t COMPREPLY < <(compgen -W "$(awk '$1 == "Z" { print $2 } $1 == "L" { print $3 }' "$zones")" -- "$current")
      return
      ;;
    --year)
      # This year and the last, the likeliest for a trace from elsewhere.
      local year
      year=$(date +%Y)
      mapfile -t COMPREPLY < <(compgen -W "$year $((year - 1))" -- "$current")
      return
      ;;
  esac
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--date --iso --utc --tz --year --output -o --output-dir --keep-time --earlier --check --help -h --version -V --" -- "$current")
    return
  fi
  _tracestamp_traces "$current"
}

# The traces: files, but not the copies tracestamp wrote (*.txt), and
# folders to go into.
_tracestamp_traces() {
  mapfile -t COMPREPLY < <(compgen -f -X '*.txt' -- "$1"; compgen -d -- "$1")
}
complete -o filenames -o bashdefault -F _tracestamp tracestamp
