#!/usr/bin/env bash
# `kelvo __complete`, what Tab runs where a name comes from the server, against the test server: median wall
# time and peak resident memory of completing `add --source source-00001` (ten matches) with 10, 1,000, 10,000
# and 100,000 sources on the server, and of a command word (no configuration, no server).
# Goal: <= 30 ms with 1,000 names on the local socket, and memory flat in the number of names.
# Usage: bench/complete.sh [runs]   (needs a built build/ tree; BUILD_DIR overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
. bench/lib.sh
counts=(10 1000 10000 100000)
for n in "${counts[@]}"; do
  python3 - "$work/sources_$n.json" "$n" <<'PY'
import json, sys
n = int(sys.argv[2])
sources = [{"id": i + 1, "name": "source-%06d" % i, "type": i % 8, "created": "2023-04-05T06:07:08Z",
            "last_sync": None, "order": i} for i in range(n)]
open(sys.argv[1], "w").write(json.dumps({"Sources": sources}))
PY
  printf '[{"method": "GET", "path": "/__api__/sources", "headers": {"Content-Type": "application/json"}, "body_file": "%s"}]\n' \
    "$work/sources_$n.json" > "$work/routes_$n.json"
  serve "s$n" "$work/routes_$n.json"
done

measure() {  # LABEL CONFIG ARGS...
  local label=$1 cfg=$2
  shift 2
  local cmd="env VORLAN_PM_CONFIG=$cfg KELVO_COMPLETE_TIMEOUT=60s $build/kelvo __complete $*"
  local offered
  offered=$(eval "$cmd" | grep -vc '^:' || true)
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h.json" "$cmd" >/dev/null
  local rss
  rss=$(eval "/usr/bin/time -f %M $cmd" 2>&1 >/dev/null | tail -n 1)
  jq -r '.results[0].median' "$work/h.json" | awk -v l="$label" -v r="$rss" -v o="$offered" '{
    printf "%-34s %7.1f ms   peak RSS %6.1f MB   %d offered\n", l, $1 * 1000, r / 1024, o }'
}

for n in "${counts[@]}"; do
  bytes=$(wc -c < "$work/sources_$n.json")
  measure "--source, $n sources ($((bytes / 1024)) KiB)" "$work/s$n.gcfg" add --source source-00001
done
measure "a command word (no server)" "$work/none.gcfg" li
