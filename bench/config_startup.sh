#!/usr/bin/env bash
# Start-up cost of the configuration file: `kelvo list distributions` against the test server with a one-line
# configuration file and with the realistic sample file (about 200 lines, most sections), median wall times.
# Usage: bench/config_startup.sh [runs]   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
. bench/lib.sh
serve run scripts/demo/routes.json
sed "s|^SockFileDir = .*|SockFileDir = $work/run|" tests/unit/config/testdata/realistic.gcfg > "$work/usual.gcfg"

small="env VORLAN_PM_CONFIG=$work/run.gcfg $build/kelvo list distributions"
usual="env VORLAN_PM_CONFIG=$work/usual.gcfg $build/kelvo list distributions"
hyperfine -N --warmup 10 --runs "$runs" --export-json "$work/h.json" "$small" "$usual" >/dev/null
jq -r '.results | "\(.[0].median) \(.[1].median)"' "$work/h.json" | awk '{
  printf "median wall time: one-line file %.2f ms, usual file %.2f ms, difference %.2f ms (%.1f%%)\n",
         $1 * 1000, $2 * 1000, ($2 - $1) * 1000, ($2 - $1) / $1 * 100 }'
