# Shared by the benchmark scripts (sourced from the repository root): builds kelvo and the test server, makes a
# scratch directory $work that is removed on exit, and serves canned answers.
build=${BUILD_DIR:-build}
cmake --build "$build" --target kelvo kelvo-test-server >/dev/null

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; wait $p 2>/dev/null; done; rm -rf "$work"' EXIT

# serve NAME ROUTES: a test server on $work/NAME/vorlan-pm.sock, and $work/NAME.gcfg pointing kelvo at it.
serve() {
  mkdir -p "$work/$1"
  "$build/kelvo-test-server" --unix "$work/$1/vorlan-pm.sock" --routes "$2" > "$work/$1.out" &
  pids+=($!)
  for _ in $(seq 200); do grep -q ready "$work/$1.out" 2>/dev/null && break; sleep 0.05; done
  printf '[Server]\nSockFileDir = %s/%s\n' "$work" "$1" > "$work/$1.gcfg"
}

# serve_upload_source: serve "local" with one local source (id 3) that takes uploads.
serve_upload_source() {
  cat > "$work/routes.json" <<'ROUTES'
[{"method": "GET", "path": "/__api__/sources", "headers": {"Content-Type": "application/json"},
  "body": {"Sources": [{"id": 3, "name": "local", "type": 0}]}},
 {"method": "POST", "path": "/__api__/sources/3/packages", "status": 204}]
ROUTES
  serve local "$work/routes.json"
}

# sparse_package FILE SIZE: a valid gzip-compressed tar start, then zeros up to SIZE (truncate's units; sparse:
# the disk is not what is measured).
sparse_package() {
  python3 - "$1" <<'EOF'
import gzip, io, sys, tarfile
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w:gz") as t:
    data = b"Package: a\n"
    info = tarfile.TarInfo("a/DESCRIPTION"); info.size = len(data)
    t.addfile(info, io.BytesIO(data))
open(sys.argv[1], "wb").write(buf.getvalue())
EOF
  truncate -s "$2" "$1"
}

# wine_upload_setup MIB: a booted Wine prefix in $work (stopped on exit), the upload source served over TLS at
# $url, and a sparse package of MIB MiB at $work/big.tar.gz, named $winpath as Windows sees it.
wine_upload_setup() {
  wine=/usr/lib/wine/wine64
  export WINEPREFIX="$work/wine" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver64 -p10 </dev/null >/dev/null 2>&1
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; wait $p 2>/dev/null; done; /usr/lib/wine/wineserver64 -k 2>/dev/null; rm -rf "$work"' EXIT
  serve_upload_source
  "$build/kelvo-test-server" --tls 0 --routes "$work/routes.json" > "$work/tls.out" 2> "$work/tls.err" &
  pids+=($!)
  for _ in $(seq 200); do grep -q ready "$work/tls.out" 2>/dev/null && break; sleep 0.05; done
  url=$(sed -n 's/.*listening on //p' "$work/tls.err")
  sparse_package "$work/big.tar.gz" "$1M"
  winpath="Z:$(echo "$work/big.tar.gz" | tr / '\\')"
}

# timed CMD...: "seconds peak-KiB" of one run; med N...: the median.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  cat "$work/t"
}
med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
