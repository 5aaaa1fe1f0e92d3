#!/usr/bin/env bash
# Builds kelvo and the trial server, starts the trial server on a temporary directory, and runs a day's work
# against it as an administrator would: repositories and sources, uploads, a sync with progress bars, a token
# used from "another machine", a pinned URL, a Git build and its log, and taking the service offline.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Without the tests, which need packages the demo does not install; scripts/test.sh turns them on in the same
# build directory.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF >/dev/null
fi
cmake --build build --target kelvo kelvo-trial-server >/dev/null

start=$(date +%s%N)
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

build/kelvo-trial-server --dir "$work/server" --https 0 --sync-seconds 3 >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done
export VORLAN_PM_CONFIG=$work/server/vorlan-pm.gcfg
remote=$(cat "$work/server/https-address")

kelvo=$PWD/build/kelvo
run() {
  printf '\n$ kelvo'
  for a in "$@"; do case $a in *' '*) printf ' "%s"' "$a" ;; *) printf ' %s' "$a" ;; esac; done
  printf '\n'
  "$kelvo" "$@" || printf '(exit status %d)\n' "$?"
}
say() { printf '\n# %s\n' "$*"; }

say "The trial server answers like the real one: kelvo reads VORLAN_PM_CONFIG=$VORLAN_PM_CONFIG"
run --version
say "Repositories are ordered lists of sources."
run create repo --name r-prod --description "Production R packages"
run create source --name internal
run create source --name vendor
run subscribe --repo r-prod --source internal
run subscribe --repo r-prod --source vendor
run subscribe --repo r-prod --source curated
run reorder --repo r-prod --sources vendor,internal,curated
run list

say "Two packages, made here: gzip-compressed tars, as R builds them."
for p in hello:1.0 world:2.1; do
  name=${p%%:*} version=${p##*:}
  mkdir -p "$work/pkg/$name"
  printf 'Package: %s\nVersion: %s\n' "$name" "$version" >"$work/pkg/$name/DESCRIPTION"
  tar -czf "$work/${name}_$version.tar.gz" -C "$work/pkg" "$name"
done
cd "$work"
run add --source internal --path hello_1.0.tar.gz,world_2.1.tar.gz
run list packages --repo r-prod
run list packages --repo r-prod --search=world -o json

say "A sync of the PyPI mirror, watched with progress bars (plain lines when not on a terminal)."
run sync --type=pypi

say "An API token for uploads from another machine (here: the trial server's HTTPS address)."
token=$("$kelvo" create token --sources internal --expires 30d --description "CI uploads")
printf '\n$ kelvo create token --sources internal --expires 30d --description "CI uploads"\n%s\n' "$token"
run list tokens
printf '\n$ VORLANPM_TOKEN=... kelvo add -a %s --insecure-ssl-skip-verify --source internal --path hello_1.0.tar.gz --replace\n' "$remote"
VORLANPM_TOKEN=$token "$kelvo" add -a "$remote" --insecure-ssl-skip-verify --source internal \
  --path hello_1.0.tar.gz --replace || printf '(exit status %d)\n' "$?"

say "A URL identifier pins the repository's sources to a date."
run url create --repo r-prod --date 2026-12-01
upsi=$("$kelvo" url create --repo r-prod --date 2026-12-01 -o json | sed -n 's/.*"upsi": "\(.*\)".*/\1/p')
run url explain --url="$upsi"

say "A Git builder builds a package from a repository; each build has a log."
run create git-builder --url https://git.example.org/tools.git --source git-packages
run list git-builds --source git-packages --name tools
tx=$("$kelvo" list git-builds --source git-packages --name tools | sed -n 's/.*Transaction ID: //p' | head -1)
run logs --transaction-id "$tx"

say "Server operations."
run offline
run online
run config debug logger activate sync
run cluster nodes -o json

cd - >/dev/null
ms=$((($(date +%s%N) - start) / 1000000))
printf '\nThe day took %d.%d seconds against the trial server.\n' $((ms / 1000)) $((ms % 1000 / 100))
