# bash completion for tovrin: its options, and the browsers that
# --cookies-from-browser reads. Addresses are not completed.
_tovrin() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD-1]}
  local browsers='firefox librewolf chromium chrome brave vivaldi edge'
  COMPREPLY=()
  if [[ $previous == --cookies-from-browser ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$browsers" -- "$current")
  elif [[ $current == --cookies-from-browser=* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$browsers" -- "${current#*=}")
  elif [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version --queue --check-config -v --verbose --cookies-from-browser' -- "$current")
  fi
}
complete -F _tovrin tovrin
