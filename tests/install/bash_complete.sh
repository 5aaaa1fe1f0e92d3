# Prints what the bash completion script offers for each command line given: "LINE:<line>" and then every
# candidate, one per line. A line ending in a space completes a new, empty word.
#
#   bash bash_complete.sh SCRIPT 'kelvo li' 'kelvo list ' ...
script=$1
shift
source "$script" || exit 2
fn=$(complete -p kelvo | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
for line in "$@"; do
  echo "LINE:$line"
  read -r -a COMP_WORDS <<<"$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$fn" kelvo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}"; fi
done
