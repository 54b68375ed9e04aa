#!/bin/bash
# Checks the files shipped with the program: the manual page renders without
# warnings, it and the bash completion know every option and subcommand that the
# program's help lists, the completion offers the right words where it is asked, and
# the Markdown pages close their code fences.
# Usage: tests/shipped_files_test.sh SOURCE_DIR TESSEL_BINARY
set -u
export LC_ALL=C
source_dir=$(realpath "$1")
tessel=$(realpath "$2")
man_page=$source_dir/docs/tessel.1
completion=$source_dir/tools/completion/tessel.bash
passed=0
failed=0

check() {  # check DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description"
  fi
}

no_output() { [[ -z $("$@" 2>&1) ]]; }

# --- manual page --------------------------------------------------------------------
if command -v groff >/dev/null; then
  check "groff -man -ww reports nothing for docs/tessel.1" no_output groff -man -ww -z "$man_page"
  man_text=$(groff -man -Tascii -P-cbou "$man_page" 2>/dev/null)
else
  echo "groff is not installed: the manual page is not rendered"
  man_text=""
fi

# --- documents ----------------------------------------------------------------------
# Every code fence is closed by a bare fence before the next one opens; otherwise the rest
# of the page renders inside out.
fences_closed() {
  awk '/^[ \t]*```/ { if (!inside) { inside = 1; next } if ($0 !~ /^[ \t]*```[ \t]*$/) { bad = 1; exit } inside = 0 }
       END { exit bad || inside }' "$1"
}
for page in "$source_dir"/README.md "$source_dir"/docs/*.md; do
  check "the code fences of ${page#"$source_dir"/} are closed" fences_closed "$page"
done

# --- what the completion offers -----------------------------------------------------
check "bash accepts the completion script" bash -n "$completion"
# shellcheck source=/dev/null
source "$completion"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/dir"
touch "$scratch/file"
cd "$scratch" || exit 1

# The words offered for the command line `line` when its last word is being typed.
offered() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tessel
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

# --- every option and subcommand of the help, in the manual page and the completion --
options_of() { grep -oE -- '^  -[A-Za-z],--[a-z-]+' | tr ',' '\n' | tr -d ' '; }
mapfile -t options < <("$tessel" --help | options_of)
mapfile -t mount_options < <("$tessel" help mount | options_of)
mapfile -t diff_options < <("$tessel" help diff | grep -oE -- '^  --[a-z-]+' | tr -d ' ')
mapfile -t subcommands < <("$tessel" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
check "the help lists options and subcommands" \
  test "${#options[@]}" -ge 8 -a "${#mount_options[@]}" -ge 4 -a "${#subcommands[@]}" -ge 3
for word in "${options[@]}" "${mount_options[@]}" "${diff_options[@]}" "${subcommands[@]}"; do
  [[ -n $man_text ]] && check "the manual page names $word" grep -qwF -- "$word" <<<"$man_text"
done
for word in "${options[@]}"; do
  check "the completion offers $word" grep -qwF -- "$word" <<<"$(offered "tessel -")"
done
for word in "${mount_options[@]}"; do
  check "the completion offers $word after mount" grep -qwF -- "$word" <<<"$(offered "tessel mount -")"
done
for word in "${subcommands[@]}"; do
  check "the completion offers $word" grep -qwF -- "$word" <<<"$(offered "tessel ")"
done
check "the help of diff lists --tsv" test "${#diff_options[@]}" -ge 1
for word in "${diff_options[@]}"; do
  check "the completion offers $word after diff" grep -qwF -- "$word" <<<"$(offered "tessel diff -")"
done

# Each case: a command line, then exactly the words the completion offers for it.
cases=(
  "tessel mo|mount "
  "tessel |demo diff dir file help index mount "
  "tessel --c|--clean "
  "tessel -o |dir "
  "tessel --output d|dir "
  "tessel file -o dir |demo diff dir file help index mount "
  "tessel help |demo diff help index mount "
  "tessel diff |dir file "
  "tessel diff file |dir file "
  "tessel diff file file |"
  "tessel diff -|--help --tsv -h "
  "tessel help mount |"
  "tessel mount |dir file "
  "tessel mount file |dir "
  "tessel mount file dir |"
  "tessel mount --f|--follow-links --foreground "
  "tessel demo -|--help -h "
  "tessel index |dir "
  "tessel index dir -|--help --output -h -o "
  "tessel index dir -o |dir file "
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  actual=$(offered "$line")
  check "completing '$line' offers '$expected', not '$actual'" test "$actual" = "$expected"
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
