#!/usr/bin/env bash
# Listing benchmarks against the test server:
#  1. `kelvo list sources -o json` with 100,000 sources (about 20 MB of JSON): median whole-process wall time as a
#     ratio to `curl --unix-socket ... | jq .` on the same data (target <= 0.25) and to the bare transfer
#     `curl --unix-socket ... -o /dev/null` (target <= 4), and peak resident memory as a multiple of the response
#     size (target <= 3).
#  2. `kelvo list` with 1,000 repositories (1,002 requests in one process): requests per second.
# Usage: bench/list_sources.sh [runs] [sources] [repos]   (needs a built build/ tree; BUILD_DIR overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
n_sources=${2:-100000}
n_repos=${3:-1000}
. bench/lib.sh
python3 bench/list_gen.py "$work" "$n_sources" "$n_repos"

serve sources "$work/routes_sources.json"
serve list "$work/routes_list.json"

size=$(curl -s --unix-socket "$work/sources/vorlan-pm.sock" http://unix/__api__/sources | wc -c)
kelvo_cmd="VORLAN_PM_CONFIG=$work/sources.gcfg $build/kelvo list sources -o json"
curl_cmd="curl -s --unix-socket $work/sources/vorlan-pm.sock http://unix/__api__/sources | jq ."
bare_cmd="curl -s --unix-socket $work/sources/vorlan-pm.sock http://unix/__api__/sources -o /dev/null"
hyperfine --warmup 2 --runs "$runs" --export-json "$work/h.json" "$kelvo_cmd" "$curl_cmd" "$bare_cmd" >/dev/null
jq -r '.results | "\(.[0].median) \(.[1].median) \(.[2].median)"' "$work/h.json" | awk -v n="$n_sources" -v s="$size" '{
  printf "list sources -o json, %d sources, %.1f MB: kelvo %.3f s, curl|jq %.3f s, bare curl %.3f s\n", n, s / 1e6, $1, $2, $3
  printf "  ratio to curl|jq %.3f (target <= 0.25), to the bare transfer %.2f (target <= 4)\n", $1 / $2, $1 / $3 }'
rss=$(env VORLAN_PM_CONFIG="$work/sources.gcfg" /usr/bin/time -f %M "$build/kelvo" list sources -o json 2>&1 >/dev/null | tail -n 1)
awk -v r="$rss" -v s="$size" 'BEGIN { printf "peak RSS: %.1f MB, %.2f x the response (target <= 3)\n", r * 1024 / 1e6, r * 1024 / s }'

hyperfine --warmup 1 --runs "$runs" --export-json "$work/l.json" \
  "VORLAN_PM_CONFIG=$work/list.gcfg $build/kelvo list" >/dev/null
jq -r '.results[0].median' "$work/l.json" | awk -v n="$n_repos" '{
  printf "list with %d repositories: %d requests in %.3f s, %.0f requests/s\n", n, n + 2, $1, (n + 2) / $1 }'
