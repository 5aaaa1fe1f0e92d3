#!/usr/bin/env bash
# Build-log download: `kelvo logs --file-out` of a generated log (1 GiB by default) against the test server.
# Median wall time as a ratio to `curl --unix-socket ... -o file` of the same log in the same run (target: kelvo's
# throughput at least 0.8 x curl's, that is a time ratio of at most 1.25), and kelvo's peak resident memory
# (target <= 16 MiB).
# Usage: bench/logs_download.sh [runs] [bytes]   (needs a built build/ tree; BUILD_DIR overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
size=${2:-1073741824}
. bench/lib.sh
cat > "$work/routes.json" <<JSON
[
  {"method": "GET", "path": "/__api__/launcher/7/failure", "body": {"done": false, "error": ""}},
  {"method": "GET", "path": "/__api__/launcher/7/logs/download",
   "body_repeat": {"pattern": "2026-12-15 10:00:00 compiling package sources, step 0123456789\n", "size": $size}}
]
JSON
serve logs "$work/routes.json"

kelvo_cmd="VORLAN_PM_CONFIG=$work/logs.gcfg $build/kelvo logs --transaction-id=7 --file-out=$work/kelvo.log"
curl_cmd="curl -s --unix-socket $work/logs/vorlan-pm.sock http://unix/__api__/launcher/7/logs/download -o $work/curl.log"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/h.json" "$kelvo_cmd" "$curl_cmd" >/dev/null
test "$(stat -c %s "$work/kelvo.log")" = "$size"
jq -r '.results | "\(.[0].median) \(.[1].median)"' "$work/h.json" | awk -v s="$size" '{
  printf "logs --file-out, %.0f MiB: kelvo %.3f s (%.0f MiB/s), curl -o %.3f s (%.0f MiB/s)\n", s / 1048576, $1, s / 1048576 / $1, $2, s / 1048576 / $2
  printf "  kelvo throughput %.2f x curl (target >= 0.8)\n", $2 / $1 }'
rss=$(env VORLAN_PM_CONFIG="$work/logs.gcfg" /usr/bin/time -f %M "$build/kelvo" logs --transaction-id=7 \
  --file-out="$work/kelvo.log" 2>&1 >/dev/null | tail -n 1)
awk -v r="$rss" 'BEGIN { printf "peak RSS: %.1f MiB (target <= 16)\n", r / 1024 }'
