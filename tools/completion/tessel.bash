# bash completion for tessel                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/tessel. Uses only bash's own compgen,
# so it works with or without the bash-completion package.

# Sets COMPREPLY to the lines `compgen` prints for its arguments.
_tessel_reply() {
  mapfile -t COMPREPLY < <(compgen "$@")
}

_tessel() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command="" positionals=0 word i
  # The subcommand given before the word being completed, and how many plain words
  # follow it.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $command ]]; then
      [[ $word != -* ]] && ((positionals++))
      continue
    fi
    case $word in
      demo | mount | diff | index | help) command=$word ;;
      -o | --output | --debug-dir) ((i++)) ;;
    esac
  done

  case $command in
    mount)
      if [[ $prev == --debug-dir ]]; then
        compopt -o filenames 2>/dev/null
        _tessel_reply -d -- "$cur"
      elif [[ $cur == -* ]]; then
        _tessel_reply -W "-f --foreground --plain-listings -L --follow-links --debug-dir -h --help" -- "$cur"
      elif ((positionals == 0)); then
        compopt -o filenames 2>/dev/null
        _tessel_reply -f -- "$cur"
      elif ((positionals == 1)); then
        compopt -o filenames 2>/dev/null
        _tessel_reply -d -- "$cur"
      else
        COMPREPLY=()
      fi
      ;;
    diff)
      if [[ $cur == -* ]]; then
        _tessel_reply -W "--tsv -h --help" -- "$cur"
      elif ((positionals < 2)); then
        compopt -o filenames 2>/dev/null
        _tessel_reply -f -- "$cur"
      else
        COMPREPLY=()
      fi
      ;;
    index)
      compopt -o filenames 2>/dev/null
      if [[ $prev == -o || $prev == --output ]]; then
        _tessel_reply -f -- "$cur"
      elif [[ $cur == -* ]]; then
        _tessel_reply -W "-o --output -h --help" -- "$cur"
      else
        _tessel_reply -d -- "$cur"
      fi
      ;;
    help)
      if ((positionals == 0)); then _tessel_reply -W "demo diff index mount help" -- "$cur"; else COMPREPLY=(); fi
      ;;
    demo)
      _tessel_reply -W "-h --help" -- "$cur"
      ;;
    *)
      if [[ $prev == -o || $prev == --output || $prev == --debug-dir ]]; then
        compopt -o filenames 2>/dev/null
        _tessel_reply -d -- "$cur"
      elif [[ $cur == -* ]]; then
        _tessel_reply -W "-o --output -c --clean --plain-listings -L --follow-links --debug-dir -V --version -h --help" -- "$cur"
      else
        compopt -o filenames 2>/dev/null
        _tessel_reply -W "demo diff index mount help" -- "$cur"
        local -a files
        mapfile -t files < <(compgen -f -- "$cur")
        COMPREPLY+=("${files[@]}")
      fi
      ;;
  esac
}

complete -F _tessel tessel
