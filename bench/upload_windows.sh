#!/usr/bin/env bash
# kelvo.exe under Wine against the Linux build: the same package uploaded over loopback HTTPS to the same test
# server, runs alternating, with the throughput ratio and the peak resident memory of each (for kelvo.exe, of
# the Wine process that runs it); and the sizes of kelvo.exe and of the release zip.
#   BUILD_DIR=build bench/upload_windows.sh [runs] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
mib=${2:-1023}  # the test server keeps bodies of up to 1 GiB, multipart framing included
source bench/lib.sh
[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null  # keeps a test configuration as it is
cmake --build --preset windows --target kelvo >/dev/null
exe=build-windows/kelvo.exe
wine_upload_setup "$mib"
L=(env VORLANPM_ADDRESS="$url" VORLANPM_TOKEN=bench "$build/kelvo" add --insecure-ssl-skip-verify --source local
  --path "$work/big.tar.gz")
W=(env VORLANPM_ADDRESS="$url" VORLANPM_TOKEN=bench "$wine" "$exe" add --insecure-ssl-skip-verify --source local
  --path "$winpath")
ls=() ws=() lpeak=0 wpeak=0
echo "== ${mib} MiB over loopback HTTPS ($runs runs each, alternating)"
for _ in $(seq "$runs"); do
  read -r t r < <(timed "${L[@]}"); ls+=("$t"); [ "$r" -gt "$lpeak" ] && lpeak=$r
  read -r t r < <(timed "${W[@]}"); ws+=("$t"); [ "$r" -gt "$wpeak" ] && wpeak=$r
done
awk -v l="$(med "${ls[@]}")" -v w="$(med "${ws[@]}")" -v m="$mib" -v lp="$lpeak" -v wp="$wpeak" 'BEGIN {
  printf "Linux kelvo %.2f s (%.0f MiB/s), kelvo.exe under Wine %.2f s (%.0f MiB/s), throughput ratio %.2f\n", l, m/l, w, m/w, l/w
  printf "peak RSS: Linux kelvo %.1f MiB, Wine process of kelvo.exe %.1f MiB\n", lp/1024, wp/1024 }'

echo "== sizes"
(cd build-windows && cpack -G ZIP >/dev/null)
stat -c '%n %s bytes' "$exe" build-windows/kelvo-*-windows-x86_64.zip
