#!/usr/bin/env bash
# A long --file-in list: `kelvo add --file-in` of N lines (100,000 by default) naming missing files (every line
# is a problem, reported in one message), naming real small packages with one missing file at the end (every
# file checked, nothing sent), and naming real small packages only (checked, then uploaded to the test server);
# the missing files also at N/10, to show the cost grows with the list and no faster.
#   BUILD_DIR=build bench/file_list.sh [runs] [lines]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
lines=${2:-100000}
source bench/lib.sh

serve_upload_source

# One small package (a gzip-compressed tar with a DESCRIPTION) under N names: hard links (a fresh copy every
# 50,000, below the file system's link limit), so that the names, not the disk, are what is measured.
python3 - "$work" "$lines" <<'EOF'
import gzip, io, os, sys, tarfile
work, n = sys.argv[1], int(sys.argv[2])
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w:gz") as t:
    data = b"Package: a\nVersion: 1.0\n"
    info = tarfile.TarInfo("a/DESCRIPTION"); info.size = len(data)
    t.addfile(info, io.BytesIO(data))
os.makedirs(f"{work}/pkgs")
for i in range(n):
    name = f"{work}/pkgs/a_{i}.tar.gz"
    if i % 50000 == 0:
        open(name, "wb").write(buf.getvalue())
        first = name
    else:
        os.link(first, name)
def write(name, entries):
    with open(f"{work}/{name}.csv", "w") as f:
        f.writelines(e + "\n" for e in entries)
write("missing", (f"{work}/gone/a_{i}.tar.gz" for i in range(n)))
write("missing_tenth", (f"{work}/gone/a_{i}.tar.gz" for i in range(n // 10)))
write("real_one_missing", [f"{work}/pkgs/a_{i}.tar.gz" for i in range(n - 1)] + [f"{work}/gone.tar.gz"])
write("real", (f"{work}/pkgs/a_{i}.tar.gz" for i in range(n)))
EOF

kelvo="$build/kelvo -c $work/local.gcfg add --source local --file-in"
# The failing runs are expected to fail (-i); each is checked once for the message it must give.
$kelvo "$work/missing.csv" 2>"$work/err" >/dev/null && { echo "missing files were accepted" >&2; exit 1; }
[ "$(grep -c "does not exist" "$work/err")" = "$lines" ] || { echo "not one line per missing file" >&2; exit 1; }
$kelvo "$work/real.csv" | grep -q "Added $lines packages." || { echo "the upload failed" >&2; exit 1; }

hyperfine -N -w 1 -r "$runs" -i --style none --export-json "$work/v.json" \
  "$kelvo $work/missing_tenth.csv" "$kelvo $work/missing.csv" "$kelvo $work/real_one_missing.csv" \
  "$kelvo $work/real.csv" >/dev/null
size=$(stat -c %s "$work/pkgs/a_0.tar.gz")
jq -r --arg n "$lines" --arg size "$size" '.results | map(.median) as $m |
  "\($n|tonumber/10) missing files: \($m[0]*1000|floor) ms",
  "\($n) missing files: \($m[1]*1000|floor) ms (x\($m[1]/$m[0]*10|floor/10) for 10 x the lines; target < 1 s)",
  "\($n) packages of \($size) bytes, the last missing (checks only): \($m[2]*1000|floor) ms (target < 1 s)",
  "\($n) packages of \($size) bytes, checked and uploaded: \($m[3]*1000|floor) ms"' "$work/v.json"
