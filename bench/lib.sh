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
