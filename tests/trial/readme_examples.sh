#!/usr/bin/env bash
# Every kelvo line in the README's shell blocks, in the README's order, must exit 0 against the trial server
# started as the README says, after the README's line that makes the example files.
#
#   readme_examples.sh README.md KELVO KELVO_TRIAL_SERVER
#
# What must not run as written on a test machine is rewritten: the remote address becomes the trial server's
# HTTPS address (whose certificate is self-signed), "<token>" the token the README's own `create token` line
# printed, "> /etc/..." a temporary file and "| sh" "| cat".
set -uo pipefail
readme=$(realpath "$1")
kelvo=$(realpath "$2")
trial=$(realpath "$3")
[ -f "$readme" ] && [ -x "$kelvo" ] && [ -x "$trial" ] ||
  { echo "usage: readme_examples.sh README.md KELVO KELVO_TRIAL_SERVER"; exit 2; }
work=$(mktemp -d /tmp/kelvo-readme-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

for v in $(env | grep -o '^VORLAN_\?PM_[A-Z_]*'); do unset "$v"; done
export TZ=UTC
mkdir -p "$work/bin" "$work/run"
ln -s "$kelvo" "$work/bin/kelvo"
export PATH=$work/bin:$PATH

"$trial" --dir "$work/server" --https 0 >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/server.out" || { cat "$work/server.err"; exit 1; }
export VORLAN_PM_CONFIG=$work/server/vorlan-pm.gcfg
remote=$(cat "$work/server/https-address")

# The lines of the ```sh blocks, in order.
lines=$(awk '/^```sh$/{on=1; next} /^```/{on=0} on' "$readme")
kelvo_line='^(([A-Z_]+=[^ ]+ )*kelvo |.*(&&|\||;) *([A-Z_]+=[^ ]+ )*kelvo )'

cd "$work/run"
files_made=0
ran=0
failures=0
token=
while IFS= read -r line; do
  if [[ $line == *"# the example files" ]]; then
    bash -c "${line%%# the example files}" || { echo "FAIL: the line that makes the example files"; exit 1; }
    files_made=1
    continue
  fi
  grep -qE "$kelvo_line" <<<"$line" || continue
  [ $files_made -eq 1 ] || { echo "FAIL: a kelvo example comes before the line that makes the files: $line"; exit 1; }
  # Drop the trailing comment (two spaces, then #), then rewrite.
  cmd=$(sed -E 's/  +#.*$//' <<<"$line")
  cmd=${cmd//https:\/\/pm.example.org/$remote --insecure-ssl-skip-verify}
  cmd=${cmd//<token>/$token}
  cmd=$(sed -E "s#> */etc/[^ ]*#> $work/etc-file#; s#\| *sh\$#| cat#" <<<"$cmd")
  out=$(bash -o pipefail -c "$cmd" 2>"$work/err" </dev/null)
  rc=$?
  ran=$((ran + 1))
  if [ $rc -ne 0 ]; then
    printf 'FAIL (exit %d): %s\n  ran: %s\n  error: %s\n' "$rc" "$line" "$cmd" "$(head -3 "$work/err")"
    failures=$((failures + 1))
  fi
  if grep -qE '^kelvo create token ' <<<"$cmd"; then token=$out; fi
done <<<"$lines"

[ $ran -ge 30 ] || { echo "FAIL: only $ran kelvo lines found in $readme"; exit 1; }
if [ $failures -ne 0 ]; then
  echo "$failures of $ran README examples failed"
  exit 1
fi
echo "all $ran README examples exit 0 against the trial server"
