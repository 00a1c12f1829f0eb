# bash completion for tovrin: its options, the browsers that
# --cookies-from-browser reads, the archives --archive makes and the
# file --trace writes.
# Addresses are not completed.
_tovrin() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD-1]}
  local browsers='firefox librewolf chromium chrome brave vivaldi edge'
  local archives='cbz'
  COMPREPLY=()
  if [[ $previous == --cookies-from-browser ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$browsers" -- "$current")
  elif [[ $current == --cookies-from-browser=* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$browsers" -- "${current#*=}")
  elif [[ $previous == --archive ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$archives" -- "$current")
  elif [[ $current == --archive=* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$archives" -- "${current#*=}")
  elif [[ $previous == --trace ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  elif [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version --queue --check-config -v --verbose --cookies-from-browser --archive --trace' -- "$current")
  fi
}
complete -F _tovrin tovrin
