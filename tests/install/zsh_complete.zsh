# Prints what zsh's completion does for each command line given: a line "LINE:<line>", every candidate the
# completion functions add, one per line, and "BUFFER:<line as completion left it>". Runs one interactive zsh
# in a pseudo-terminal with the given directory first in fpath, and types each line followed by a Tab.
#
#   zsh -f zsh_complete.zsh FPATH_DIR BIN_DIR 'kelvo li' 'kelvo list ' ...
zmodload zsh/zpty || exit 2
fpath_dir=$1 bin_dir=$2
shift 2
work=$(mktemp -d) || exit 2
out=$work/out
: >$out

zpty z zsh -f -i
zpty -w z "PS1='' PROMPT='' RPS1=''; unsetopt zle_bracketed_paste autolist; setopt nobeep"
zpty -w z "fpath=(${(q)fpath_dir} \$fpath); path=(${(q)bin_dir} \$path)"
zpty -w z "autoload -Uz compinit && compinit -u -d ${(q)work}/zcompdump"
# Candidates added without -O/-A/-D (those only compute matches) are recorded, then added as usual.
zpty -w z "compadd() { if [[ \${@[(I)-[OAD]]} -eq 0 ]]; then local -a __h; builtin compadd -O __h \"\$@\"; print -rl -- \$__h >>${(q)out}; fi; builtin compadd \"\$@\" }"
# After each line: record the buffer, mark the end of the case and start afresh.
zpty -w z "__dump() { print -r -- BUFFER:\$BUFFER >>${(q)out}; print -r -- __DONE__ >>${(q)out}; BUFFER='' }; zle -N __dump; bindkey '^Xd' __dump"

for line in "$@"; do
  print -r -- "LINE:$line" >>$out
  zpty -w -n z "$line"$'\t\C-xd'
  for i in {1..400}; do
    [[ $(tail -n 1 $out) == __DONE__ ]] && break
    sleep 0.05
  done
done
zpty -d z
grep -v '^__DONE__$' $out
rm -rf $work
