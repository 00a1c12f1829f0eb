# bash completion for tovrin: its options. Addresses are not completed.
_tovrin() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version --queue --check-config -v --verbose' -- "$current")
  fi
}
complete -F _tovrin tovrin
