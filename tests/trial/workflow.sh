#!/usr/bin/env bash
# A day's work against the trial server: every kelvo command once, in the order an administrator would run
# them, each checked by the state it leaves (what was created is listed, what was removed is gone).
#
#   workflow.sh KELVO KELVO_TRIAL_SERVER
set -uo pipefail
kelvo=$(realpath "$1")
trial=$(realpath "$2")
[ -x "$kelvo" ] && [ -x "$trial" ] || { echo "usage: workflow.sh KELVO KELVO_TRIAL_SERVER"; exit 2; }
work=$(mktemp -d /tmp/kelvo-trial-workflow-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
# ok ARGS...: kelvo exits 0; its standard output is in $out.
ok() {
  out=$("$kelvo" "$@" 2>"$work/err")
  local rc=$?
  [ $rc -eq 0 ] || fail "kelvo $* exited $rc: $(cat "$work/err")"
}
# refused TEXT ARGS...: kelvo exits 1 with TEXT in its error.
refused() {
  local text=$1
  shift
  "$kelvo" "$@" >/dev/null 2>"$work/err"
  local rc=$?
  [ $rc -eq 1 ] || fail "kelvo $* exited $rc, expected 1"
  grep -qF -- "$text" "$work/err" || fail "kelvo $*: expected '$text' in: $(cat "$work/err")"
}
has() { grep -qF -- "$1" <<<"$out" || fail "expected '$1' in the output of the last command: $out"; }
lacks() { ! grep -qF -- "$1" <<<"$out" || fail "did not expect '$1' in the output of the last command: $out"; }

# Isolated from the caller's configuration.
unset VORLANPM_ADDRESS VORLANPM_TOKEN VORLANPM_ENCRYPTION_KEY VORLAN_PM_CLI_ENABLE_ASHES VORLAN_PM_CLI_ENABLE_BUILD \
  VORLAN_PM_CLI_ENABLE_PIN
for v in $(env | grep -o '^VORLANPM_[A-Z_]*'); do unset "$v"; done
export TZ=UTC

"$trial" --dir "$work/server" --https 0 --sync-seconds 1 --state "$work/state.json" >"$work/server.out" \
  2>"$work/server.err" &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/server.out" || { cat "$work/server.err"; exit 1; }
export VORLAN_PM_CONFIG=$work/server/vorlan-pm.gcfg
remote=$(cat "$work/server/https-address")

# A second server on the same directory is refused while the first answers.
"$trial" --dir "$work/server" >/dev/null 2>"$work/err" && fail "a second trial server started on a live socket"
grep -q "already answers" "$work/err" || fail "second server: $(cat "$work/err")"

cd "$work"
mkdir -p pkg/a pkg/b
printf 'Package: a\nVersion: 1.0\n' >pkg/a/DESCRIPTION
printf 'Package: b\nVersion: 2.1\n' >pkg/b/DESCRIPTION
tar -czf a_1.0.tar.gz -C pkg a
tar -czf b_2.1.tar.gz -C pkg b
printf 'a_1.0.tar.gz\nb_2.1.tar.gz\n' >packages.csv
printf 'not a key, but text\n' >deploy_key

# --- Server and catalogue ---
ok --version
has "Server Version: 2026.12.0"
ok list distributions
has "jammy"
ok list bioconductor versions -o json
has '"3.20"'
ok list cran snapshots --count=2
has "2026-12-08"
lacks "2026-11-16"

# --- Repositories, sources, subscriptions ---
ok create repo --name r-prod --description "Production R packages"
refused "The specified entity already exists." create repo --name r-prod
ok create repo --name py --type python
ok create source --name internal
ok create source --name staging
ok create source --name vendor
ok create source --type=bioconductor --version=3.18
ok create source --name snap --type cran-snapshot --snapshot 2026-12-01
ok list sources -o json
has '"name": "bioc-3.18"'
has '"name": "snap"'
ok subscribe --repo r-prod --source internal
ok subscribe --repo r-prod --source staging
ok subscribe --repo r-prod --source curated
refused "already subscribed" subscribe --repo r-prod --source internal
refused "can only subscribe to PyPI sources" subscribe --repo py --source internal
ok subscribe --repo py --source pypi
ok reorder --repo r-prod --sources staging,internal,curated
ok info --repo r-prod -o json
ok list
has "r-prod - Production R packages - R"
ok list
order=$(awk '/^r-prod /{on=1; next} on && /^ - /{print $2; next} {on=0}' <<<"$out" | paste -sd,)
[ "$order" = "staging,internal,curated" ] ||
  fail "reorder did not take: $out"
ok unsubscribe --source staging --repo r-prod
ok info --repo r-prod
lacks "staging"
ok edit repo --name py --new-name python --description "Python packages"
ok list repos
has "python - Python packages - Python"
ok edit source --name staging --new-name scratch
ok delete source --name scratch
ok list sources
lacks "scratch"
refused "Source in use by at least one repo." delete source --name internal

# --- Uploads, listing, removal and archiving ---
ok add --source internal --path a_1.0.tar.gz,b_2.1.tar.gz
ok list packages --repo r-prod -o json
has '"name": "a"'
has '"name": "b"'
ok add --source internal --file-in packages.csv --replace
ok add binary --source internal --distribution jammy --path a_1.0.tar.gz
VORLAN_PM_CLI_ENABLE_ASHES=1 ok ashes --repo r-prod --package a
has "jammy"
ok remove --source internal --name a@1.0 --comment "broken build"
ok archive --source internal --name b
ok list packages --repo r-prod --search=a
lacks "a (1.0)"
ok list packages --repo r-prod
lacks "b (2.1)"

# --- Tokens and remote uploads ---
ok create token --sources internal --expires 90d --description "CI uploads"
token=$out
[[ $token == kvt_* ]] || fail "token: $token"
ok list tokens -o json
has '"description": "CI uploads"'
guid=$(grep -o '"guid": "[^"]*"' <<<"$out" | head -1 | cut -d'"' -f4)
VORLANPM_TOKEN=$token ok add -a "$remote" --insecure-ssl-skip-verify --source internal --path a_1.0.tar.gz
ok list packages --repo r-prod
has "a (1.0)"
VORLANPM_TOKEN=$token refused "You don't have permission" add -a "$remote" --insecure-ssl-skip-verify \
  --source vendor --path b_2.1.tar.gz
ok revoke token --guid "$guid"
ok list tokens --revoked yes -o json
has '"revoked": true'
VORLANPM_TOKEN=$token refused "Token is revoked." add -a "$remote" --insecure-ssl-skip-verify --source internal \
  --path b_2.1.tar.gz

# --- Curated CRAN ---
ok add --source curated --packages ggplot2 --csv-out review.csv
has "--snapshot=2026-12-08"
grep -q '^ggplot2,3.5.2' review.csv || fail "review.csv: $(cat review.csv)"
ok add --source curated --packages ggplot2 --snapshot 2026-12-01 --commit
ok list packages --repo r-prod --search=ggplot2
has "ggplot2 (3.5.1)"
ok update --source curated
has "--snapshot=2026-12-08 --commit"
ok update --source curated --snapshot 2026-12-08 --commit --csv-out changes.csv
grep -q '^ggplot2,3.5.2,.*add' changes.csv || fail "changes.csv: $(cat changes.csv)"
ok list packages --repo r-prod --search=ggplot2
has "ggplot2 (3.5.2)"
lacks "ggplot2 (3.5.1)"
refused "Unknown package name" add --source curated --packages nosuchpackage

# --- Syncs ---
ok sync --type=pypi
has "PyPI synchronization complete."
ok sync --type=bioconductor --source=bioc-3.18 --no-wait
ok sync
ok list cran snapshots --count=10
[ "$(wc -l <<<"$out")" -eq 5 ] || fail "a finished CRAN sync adds a snapshot: $out"
ok list requirements --repo r-prod --packages=xml2,curl --distribution=ubuntu --release=22.04
has "apt-get install -y libxml2-dev"

# --- URL identifiers ---
ok url create --repo r-prod --date 2026-12-01 -o json
upsi=$(grep -o '"upsi": "[^"]*"' <<<"$out" | cut -d'"' -f4)
ok url explain --url="$upsi"
has "Source: curated"
refused "The requested object does not exist." url explain --url=nosuchurl

# --- Git credentials, builders and builds ---
ok import ssh-key --name deploy --path deploy_key
ok import https-credential --name forge --username ci --password secret
ok list git-credentials
has "deploy"
has "forge"
ok list ssh-keys
ok create git-builder --url https://git.example.org/pkg.git --source git-packages --credential deploy
refused "Git builders may only be created in git sources" create git-builder --url https://git.example.org/x.git --source internal
ok list git-builders
has "- pkg"
ok edit git-builder --name pkg --source git-packages --new-branch release --remove-credential
ok list git-builders -o json
has '"ref": "release"'
ok run git-builder --name pkg --source git-packages
ok rerun git-builder --name pkg --source git-packages
ok list git-builds --source git-packages --name pkg --count 10 --page 1
tx=$(grep -o 'Transaction ID: [0-9]*' <<<"$out" | head -1 | cut -d' ' -f3)
[ "$(grep -c 'Transaction ID' <<<"$out")" -eq 3 ] || fail "three builds of pkg: $out"
ok logs --transaction-id "$tx" --file-out pkg.log
grep -q "Building pkg" pkg.log || fail "pkg.log: $(cat pkg.log)"
ok delete git-builder --name pkg --source git-packages
ok list git-builders
lacks "- pkg"
ok delete git-credential --name forge --type https
ok delete ssh-key --name deploy
ok list git-credentials
lacks "forge"
lacks "deploy"

# --- Binary builds ---
VORLAN_PM_CLI_ENABLE_BUILD=1 ok build --repo r-prod --checkpoint latest
has "ggplot2"
VORLAN_PM_CLI_ENABLE_BUILD=1 ok build --repo r-prod --packages a,b --execute
has "Status: succeeded"
ok logs --transaction-id 6677
has "DONE (dplyr)"

# --- Server operations ---
ok offline
VORLANPM_TOKEN=x refused "unavailable" add -a "$remote" --insecure-ssl-skip-verify --source internal --path a_1.0.tar.gz
ok online
ok hup
ok evict --type=sweep
ok cluster nodes
has "online"
ok cluster offline --nodes trial-node
ok cluster nodes
has "offline"
ok cluster online --nodes trial-node
ok config debug logger activate sync git
ok config debug logger deactivate git
ok config debug logger show
has "sync"
lacks "git"
refused "Source in use by at least one repo." clear --type=pypi --confirm
ok encrypt <<<"s3cret"
[ -f "$work/server/data/vorlan-pm.key" ] || fail "encrypt did not keep its key in the data directory"
ok completion bash
has "kelvo"

# --- Deletions, then the state survives a restart ---
ok delete repo --name python
ok list repos
lacks "python"
ok clear --type=pypi --confirm
kill "$server_pid"
wait "$server_pid"
server_pid=
grep -q '"name":"r-prod"\|"name": "r-prod"' state.json || fail "state.json lacks r-prod"
: >"$work/server.out"
"$trial" --dir "$work/server" --state "$work/state.json" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done
ok list packages --repo r-prod
has "ggplot2 (3.5.2)"

if [ "$failures" -ne 0 ]; then
  printf '%d failures\n' "$failures"
  exit 1
fi
echo "every command ran against the trial server"
