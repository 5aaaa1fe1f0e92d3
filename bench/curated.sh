#!/usr/bin/env bash
# Curated-CRAN confirmations with many packages: median whole-process wall time of `kelvo update` (dry run) whose
# answer lists N packages to install and N/10 to archive, printed as the aligned table and written as a CSV
# file, and of `kelvo add` with N packages in both forms (target: well under a second each).
# Usage: bench/curated.sh [runs] [packages]   (needs a built build/ tree; BUILD_DIR overrides it)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
n=${2:-5000}
. bench/lib.sh
python3 - "$work" "$n" <<'PY'
import json, sys
out, n = sys.argv[1], int(sys.argv[2])
def pkg(i, requested):
    return {"package_id": i, "requested": requested, "name": f"pkg{i:05d}", "version": f"1.{i % 50}.{i % 7}",
            "path": "" if i % 4 else "Recommended", "license": "GPL (>= 2), MIT + file LICENSE" if i % 3 else "MIT",
            "needs_compilation": "yes" if i % 2 else "no", "depends": "R (>= 3.5.0), methods",
            "imports": "Rcpp (>= 1.0.0), rlang", "linking_to": "Rcpp", "suggests": "testthat, knitr",
            "installed": i % 5 == 0, "description": "A package. " * 20}
h = {"Content-Type": "application/json"}
src = {"Sources": [{"id": 9, "name": "cur", "type": 2}]}
update = {"transaction": "2024-03-01", "cran_update_available": True,
          "packages_to_install": [pkg(i, i % 2 == 0) for i in range(n)],
          "packages_to_archive": [pkg(i, True) for i in range(n, n + n // 10)], "result_message": "", "dryrun": True}
add = {"id": 1, "transaction": "2024-03-01", "packages": [pkg(i, i % 2 == 0) for i in range(n)],
       "result_message": "", "dryrun": True}
json.dump([{"method": "GET", "path": "/__api__/sources", "headers": h, "body": json.dumps(src)},
           {"method": "POST", "path": "/__api__/sources/9/curated-cran-update", "headers": h, "body": json.dumps(update)},
           {"method": "POST", "path": "/__api__/sources/9/curated-cran-add", "headers": h, "body": json.dumps(add)}],
          open(f"{out}/routes.json", "w"))
print(f"answers: update {len(json.dumps(update)) / 1e6:.1f} MB, add {len(json.dumps(add)) / 1e6:.1f} MB")
PY
serve cur "$work/routes.json"
k="VORLAN_PM_CONFIG=$work/cur.gcfg $build/kelvo"
cmds=("$k update --source=cur" "$k update --source=cur --csv-out=$work/u.csv"
  "$k add --source=cur --packages=a" "$k add --source=cur --packages=a --csv-out=$work/a.csv")
hyperfine --warmup 1 --runs "$runs" --output=null --export-json "$work/h.json" "${cmds[@]}" >/dev/null
# CPU time too: on the shared machine the wall time is mostly waiting for a core.
jq -r '.results[] | "\(.median) \(.user + .system) \(.command)"' "$work/h.json" |
  sed "s|$work/||g; s|VORLAN_PM_CONFIG=[^ ]* ||" |
  awk -v n="$n" '{ t = $1; c = $2; $1 = $2 = ""; printf "%6.3f s wall, %6.3f s CPU:%s (%d packages)\n", t, c, $0, n }'
