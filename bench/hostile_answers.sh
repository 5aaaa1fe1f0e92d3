#!/usr/bin/env bash
# Hostile answers: wall time and peak resident memory of commands whose success answer is N bytes of "["
# (20,000,000 by default), and peak memory when an answer never ends (sent chunked without a length, 64 GiB of
# it): a sync status poll (16 MiB limit) and a repository list (256 MiB limit). Each command must fail at once
# with the reader's or the transport's error.
# Usage: bench/hostile_answers.sh [bytes]   (needs a built build/ tree; BUILD_DIR overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-20000000}
endless=68719476736
. bench/lib.sh
cat > "$work/routes.json" <<JSON
[
  {"method": "GET", "path": "/__api__/tokens", "body_repeat": {"pattern": "[", "size": $size}},
  {"method": "GET", "path": "/__api__/bioc/versions", "body_repeat": {"pattern": "[", "size": $size}},
  {"method": "POST", "path": "/__api__/sync",
   "body": [{"error": "", "source_id": 1, "source_name": "cran", "progress_guid": "g1", "started_new_sync": true}]},
  {"method": "GET", "path": "/__api__/sync/list/g1", "chunked": true,
   "body_repeat": {"pattern": "{\"id\":1,\"source_id\":1,\"progress_guid\":\"g1\"},\n", "size": $endless}},
  {"method": "GET", "path": "/__api__/repos", "chunked": true,
   "body_repeat": {"pattern": "{\"id\":1,\"name\":\"r\",\"type\":\"R\"},\n", "size": $endless}}
]
JSON
serve hostile "$work/routes.json"

measure() {
  local label=$1
  shift
  local out rc=0
  out=$(env VORLAN_PM_CONFIG="$work/hostile.gcfg" /usr/bin/time -f "%e %M" "$build/kelvo" "$@" 2>&1 >/dev/null) || rc=$?
  local stats err
  stats=$(tail -n 1 <<<"$out")
  err=$(grep -m1 '^Error' <<<"$out" | cut -c1-110 || true)
  awk -v l="$label" -v s="$stats" -v rc="$rc" -v e="$err" 'BEGIN {
    split(s, f, " "); printf "%-34s %6.2f s  peak RSS %7.1f MiB  exit %d\n    %s\n", l, f[1], f[2] / 1024, rc, e }'
}

echo "success answer of $size bytes of \"[\":"
measure "list tokens" list tokens
measure "list bioconductor versions" list bioconductor versions
echo "answers that never end (chunked, no length):"
measure "sync (status poll, 16 MiB limit)" sync
measure "list repos (list, 256 MiB limit)" list repos
