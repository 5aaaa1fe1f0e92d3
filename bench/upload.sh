#!/usr/bin/env bash
# Package uploads: throughput of `kelvo add` against curl's chunked multipart upload of the same file, over the
# Unix socket and over loopback HTTPS, with kelvo's peak resident memory; and the cost of checking 1,000 large
# files against 1,000 small ones.
#   BUILD_DIR=build bench/upload.sh [runs] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
mib=${2:-1023}  # the test server keeps bodies of up to 1 GiB, multipart framing included
source bench/lib.sh

serve_upload_source
sock="$work/local/vorlan-pm.sock"

big="$work/big.tar.gz"
sparse_package "$big" "${mib}M"

# Runs the kelvo command K and the curl command C alternately ($runs times each, so both see the same load)
# and prints the medians, the throughput ratio and kelvo's largest peak RSS.
compare() {
  local target=$1 ks=() cs=() peak=0 t r
  for _ in $(seq "$runs"); do
    read -r t r < <(timed "${K[@]}"); ks+=("$t"); [ "$r" -gt "$peak" ] && peak=$r
    read -r t r < <(timed "${C[@]}"); cs+=("$t")
  done
  awk -v k="$(med "${ks[@]}")" -v c="$(med "${cs[@]}")" -v m="$mib" -v r="$peak" -v g="$target" 'BEGIN {
    printf "kelvo %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s), throughput ratio %.2f (target >= %s)\n", k, m/k, c, m/c, c/k, g
    printf "kelvo peak RSS %.1f MiB%s\n", r/1024, (g == "0.9" ? " (target <= 16)" : "") }'
}

echo "== ${mib} MiB over the Unix socket ($runs runs each, alternating)"
K=("$build/kelvo" -c "$work/local.gcfg" add --source local --path "$big")
C=(curl -sS -f -o /dev/null -H 'Transfer-Encoding: chunked' -F "file0=@$big" -F overwrite=false
  --unix-socket "$sock" http://unix/__api__/sources/3/packages)
compare 0.9

echo "== ${mib} MiB over loopback HTTPS"
"$build/kelvo-test-server" --tls 0 --routes "$work/routes.json" > "$work/tls.out" 2> "$work/tls.err" &
pids+=($!)
for _ in $(seq 200); do grep -q ready "$work/tls.out" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/.*listening on //p' "$work/tls.err")
K=(env VORLANPM_ADDRESS="$url" VORLANPM_TOKEN=bench "$build/kelvo" -c "$work/local.gcfg" add
  --insecure-ssl-skip-verify --source local --path "$big")
C=(curl -sS -f -k -o /dev/null -H 'Transfer-Encoding: chunked' -H 'Authorization: Bearer bench'
  -F "file0=@$big" -F overwrite=false "$url/__api__/sources/3/packages")
compare 0.8

echo "== checking 1,000 files of 100 MB against 1,000 of 10 KB"
# A missing last entry makes the check fail, so only the checks are timed (plus the source look-up).
mkdir -p "$work/small" "$work/large"
sparse_package "$work/small/0.tar.gz" 10K
sparse_package "$work/large/0.tar.gz" 100M
for i in $(seq 1 999); do
  cp --sparse=always "$work/small/0.tar.gz" "$work/small/$i.tar.gz"
  cp --sparse=always "$work/large/0.tar.gz" "$work/large/$i.tar.gz"
done
for set in small large; do
  { for i in $(seq 0 999); do echo "$work/$set/$i.tar.gz"; done; echo "$work/missing.tar.gz"; } > "$work/$set.csv"
done
hyperfine -N -w 2 -r "$((runs * 5))" --export-json "$work/v.json" -i \
  "$build/kelvo -c $work/local.gcfg add --source local --file-in $work/small.csv" \
  "$build/kelvo -c $work/local.gcfg add --source local --file-in $work/large.csv" >/dev/null
jq -r '.results | "small \(.[0].median*1000|floor) ms, large \(.[1].median*1000|floor) ms, ratio \(.[1].median/.[0].median*100|floor/100) (target <= 2)"' "$work/v.json"
