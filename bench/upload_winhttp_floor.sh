#!/usr/bin/env bash
# kelvo.exe under Wine against the floor of WinHTTP under Wine: the same package (256 MiB by default) uploaded
# over loopback HTTPS to the same test server by kelvo.exe and by a minimal WinHTTP program that only sends the
# file (bench/windows/winhttp_upload.cc), runs alternating; the medians and kelvo.exe's time over the floor's.
#   BUILD_DIR=build bench/upload_winhttp_floor.sh [runs] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
mib=${2:-256}
source bench/lib.sh
[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null  # keeps a test configuration as it is
cmake --build --preset windows --target kelvo winhttp_upload >/dev/null
wine_upload_setup "$mib"
K=(env VORLANPM_ADDRESS="$url" VORLANPM_TOKEN=bench "$wine" build-windows/kelvo.exe add --insecure-ssl-skip-verify
  --source local --path "$winpath")
F=("$wine" build-windows/winhttp_upload.exe "$url/__api__/sources/3/packages" "$winpath")
ks=() fs=() kpeak=0 fpeak=0
echo "== ${mib} MiB over loopback HTTPS under Wine ($runs runs each, alternating)"
for _ in $(seq "$runs"); do
  read -r t r < <(timed "${F[@]}"); fs+=("$t"); [ "$r" -gt "$fpeak" ] && fpeak=$r
  read -r t r < <(timed "${K[@]}"); ks+=("$t"); [ "$r" -gt "$kpeak" ] && kpeak=$r
done
echo "floor: ${fs[*]}"
echo "kelvo.exe: ${ks[*]}"
awk -v f="$(med "${fs[@]}")" -v k="$(med "${ks[@]}")" -v m="$mib" -v fp="$fpeak" -v kp="$kpeak" 'BEGIN {
  printf "WinHTTP floor %.2f s (%.0f MiB/s), kelvo.exe %.2f s (%.0f MiB/s): kelvo.exe takes %.2f x the floor\n", f, m/f, k, m/k, k/f
  printf "peak RSS of the Wine process: floor %.1f MiB, kelvo.exe %.1f MiB\n", fp/1024, kp/1024 }'
