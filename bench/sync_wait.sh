#!/usr/bin/env bash
# Waiting on syncs against the test server, and the package listing:
#  1. `kelvo sync --type=bioconductor` waiting 60 s on one handle that never finishes: CPU time (user + system)
#     as a share of one core (target < 1 %).
#  2. The same with 20 handles: how far the polls drift from their 500 ms grid over the minute (target: less
#     than one period), and the CPU share.
#  3. `kelvo list packages -o json` with 100,000 packages (about 80 MB): median wall time as a ratio to
#     `curl --unix-socket ... | jq .` (target <= 0.25), and peak resident memory as a multiple of the answer
#     (target <= 4).
# Usage: bench/sync_wait.sh [seconds] [runs]   (needs a built build/ tree; BUILD_DIR overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:-5}
. bench/lib.sh
python3 bench/sync_gen.py "$work" 1
python3 bench/sync_gen.py "$work" 20
python3 bench/content_gen.py "$work" 100000

wait_on() {  # NAME HANDLES: prints "user system" CPU seconds of a wait of $seconds
  local name=$1
  "$build/kelvo-test-server" --unix "$work/$name/vorlan-pm.sock" --routes "$work/routes_$name.json" \
    --record "$work/$name.jsonl" > "$work/$name.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do grep -q ready "$work/$name.out" 2>/dev/null && break; sleep 0.05; done
  printf '[Server]\nSockFileDir = %s/%s\n' "$work" "$name" > "$work/$name.gcfg"
  python3 bench/poll_times.py "$work/$name.jsonl" "$seconds" > "$work/$name.drift" &
  local follower=$!
  env VORLAN_PM_CONFIG="$work/$name.gcfg" /usr/bin/time -f '%U %S' -o "$work/$name.cpu" \
    timeout -s INT "$seconds" "$build/kelvo" sync --type=bioconductor > /dev/null 2>&1 || true
  wait $follower
}
mkdir -p "$work/sync1" "$work/sync20"
touch "$work/sync1.jsonl" "$work/sync20.jsonl"
wait_on sync1
awk -v s="$seconds" '{ printf "sync, 1 handle, %d s: CPU %.3f s, %.3f %% of one core (target < 1 %%)\n", s, $1 + $2, ($1 + $2) * 100 / s }' <(tail -n 1 "$work/sync1.cpu")
wait_on sync20
awk -v s="$seconds" '{ printf "sync, 20 handles, %d s: CPU %.3f s, %.3f %% of one core\n", s, $1 + $2, ($1 + $2) * 100 / s }' <(tail -n 1 "$work/sync20.cpu")
cat "$work/sync20.drift"

serve packages "$work/routes_packages.json"
size=$(curl -s --unix-socket "$work/packages/vorlan-pm.sock" http://unix/__api__/sources/1/packages | wc -c)
kelvo_cmd="VORLAN_PM_CONFIG=$work/packages.gcfg $build/kelvo list packages --source=cran --count=100000 -o json"
curl_cmd="curl -s --unix-socket $work/packages/vorlan-pm.sock http://unix/__api__/sources/1/packages | jq ."
hyperfine --warmup 1 --runs "$runs" --export-json "$work/h.json" "$kelvo_cmd" "$curl_cmd" >/dev/null
jq -r '.results | "\(.[0].median) \(.[1].median)"' "$work/h.json" | awk -v s="$size" '{
  printf "list packages -o json, 100,000 packages, %.1f MB: kelvo %.3f s, curl|jq %.3f s, ratio %.3f (target <= 0.25)\n", s / 1e6, $1, $2, $1 / $2 }'
rss=$(env VORLAN_PM_CONFIG="$work/packages.gcfg" /usr/bin/time -f %M "$build/kelvo" list packages --source=cran \
  --count=100000 -o json 2>&1 >/dev/null | tail -n 1)
awk -v r="$rss" -v s="$size" 'BEGIN { printf "peak RSS: %.1f MB, %.2f x the answer (target <= 4)\n", r * 1024 / 1e6, r * 1024 / s }'
