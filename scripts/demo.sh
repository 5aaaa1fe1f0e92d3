#!/usr/bin/env bash
# Builds kelvo, starts the bundled test server with canned answers on a temporary socket, and runs a few
# commands against it, as an administrator would on the server host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Without the tests, which need packages the demo does not install; scripts/test.sh turns them on in the same
# build directory.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TESTS=OFF >/dev/null
fi
cmake --build build --target kelvo kelvo-test-server >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/run"
printf '[Server]\nSockFileDir = %s/run\n' "$work" > "$work/vorlan-pm.gcfg"
build/kelvo-test-server --unix "$work/run/vorlan-pm.sock" --routes scripts/demo/routes.json \
  --record "$work/requests.jsonl" > "$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done

export VORLAN_PM_CONFIG="$work/vorlan-pm.gcfg"
kelvo=$PWD/build/kelvo
run() {
  printf '\n$ kelvo %s\n' "$*"
  "$kelvo" "$@" || printf '(exit status %d)\n' "$?"
}
run --version
run list
run list sources
run info --repo cran --output-format json
run list distributions
run create repo --name "bad name"
# A package to upload: a gzip-compressed tar, as R builds them.
mkdir -p "$work/pkg/hello"
printf 'Package: hello\nVersion: 1.0\n' > "$work/pkg/hello/DESCRIPTION"
tar -czf "$work/hello_1.0.tar.gz" -C "$work/pkg" hello
cd "$work"
run add --source internal --path hello_1.0.tar.gz
cd - >/dev/null
printf '\nThe test server recorded %d requests.\n' "$(wc -l < "$work/requests.jsonl")"
