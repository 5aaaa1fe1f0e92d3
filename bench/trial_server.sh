#!/usr/bin/env bash
# The trial server left running: its peak resident memory for one upload through the socket and one over
# loopback HTTPS (goal <= 64 MiB each, whatever the size), and its threads and open descriptors while many
# connections are held and after they close. Loopback only; the connections are opened once and closed.
#   BUILD_DIR=build bench/trial_server.sh [MiB] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
conns=${2:-5000}
build=${BUILD_DIR:-build}
cmake --build "$build" --target kelvo kelvo-trial-server >/dev/null

work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
unset VORLANPM_ADDRESS VORLANPM_TOKEN
export VORLAN_PM_CONFIG=$work/server/vorlan-pm.gcfg

start() {
  "$build/kelvo-trial-server" --dir "$work/server" --https 0 "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 200); do grep -q ready "$work/out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$work/out" || { cat "$work/err"; exit 1; }
}
stop() {
  kill "$pid"
  wait "$pid" || true
  pid=
}
peak() { awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$pid/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$pid/status"; }
fds() { ls "/proc/$pid/fd" | wc -l; }

# A gzip-compressed tar start, then zeros (sparse: the disk is not what is measured).
big="$work/big_1.0.tar.gz"
python3 - "$big" <<'EOF'
import gzip, io, sys, tarfile
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w:gz") as t:
    data = b"Package: big\n"
    info = tarfile.TarInfo("big/DESCRIPTION"); info.size = len(data)
    t.addfile(info, io.BytesIO(data))
open(sys.argv[1], "wb").write(buf.getvalue())
EOF
truncate -s "${mib}M" "$big"

echo "== ${mib} MiB upload through the socket"
start
"$build/kelvo" create source --name internal >/dev/null
echo "idle: $(peak)"
/usr/bin/time -f '%e s' "$build/kelvo" add --source internal --path "$big" >/dev/null
echo "peak RSS of the trial server: $(peak) (goal <= 64 MiB)"
stop

echo "== ${mib} MiB upload over loopback HTTPS"
rm -rf "$work/server"
start --record "$work/record.jsonl"
"$build/kelvo" create source --name internal >/dev/null
token=$("$build/kelvo" create token --sources internal --description bench 2>/dev/null)
VORLANPM_TOKEN=$token /usr/bin/time -f '%e s' "$build/kelvo" add -a "$(cat "$work/server/https-address")" \
  --insecure-ssl-skip-verify --source internal --path "$big" >/dev/null
echo "peak RSS of the trial server (recording): $(peak) (goal <= 64 MiB); record file $(du -h "$work/record.jsonl" | cut -f1)"
stop

echo "== $conns connections held on the socket"
rm -rf "$work/server"
start
echo "before: $(threads) threads, $(fds) descriptors"
ulimit -n $((conns + 100))
python3 - "$work/server/vorlan-pm.sock" "$conns" "$pid" <<'EOF'
import os, socket, sys, time
path, n, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def status():
    threads = [l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("Threads")][0]
    return f"{threads} threads, {len(os.listdir(f'/proc/{pid}/fd'))} descriptors"
held, waiting = [], 0
for _ in range(n):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(path)
        held.append(s)
    except BlockingIOError:  # the listen queue is full: the server takes no more for now
        waiting += 1
        s.close()
time.sleep(1)
print(f"held: {len(held)} connected ({waiting} refused for a full queue): {status()}")
for s in held:
    s.close()
time.sleep(0.5)
print(f"0.5 s after they closed: {status()}")
EOF
stop
