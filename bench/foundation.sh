#!/usr/bin/env bash
# Whole-process cost of `kelvo list distributions` against the test server, next to curl fetching the same
# status over the same socket: median wall time of many runs (ratio kelvo/curl) and peak resident memory.
# Usage: bench/foundation.sh [runs]   (needs a built build/ tree)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
. bench/lib.sh
serve run scripts/demo/routes.json
export VORLAN_PM_CONFIG="$work/run.gcfg"

kelvo_cmd="$build/kelvo list distributions"
curl_cmd="curl -s --unix-socket $work/run/vorlan-pm.sock http://unix/__api__/status"
hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/h.json" "$kelvo_cmd" "$curl_cmd" >/dev/null
jq -r '.results | "\(.[0].median) \(.[1].median)"' "$work/h.json" | awk '{
  printf "median wall time: kelvo %.2f ms, curl %.2f ms, ratio %.2f (target <= 0.4)\n", $1 * 1000, $2 * 1000, $1 / $2 }'
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
echo "peak RSS: kelvo $(rss $kelvo_cmd) KiB, curl $(rss $curl_cmd) KiB"
