#!/bin/sh
# server.sh start DIR SERVER | stop DIR: the test server of the Windows tests, with TLS on 127.0.0.1. DIR gets
# its address (address), certificate (cert.pem), the requests it records (requests.jsonl) and its process id.
set -eu
action=$1 dir=$2
here=$(cd "$(dirname "$0")" && pwd)
case $action in
  start)
    server=$3
    if [ ! -x "$server" ]; then
      echo "no kelvo-test-server at $server: build the Linux tree first (cmake --build build)" >&2
      exit 1
    fi
    if [ -f "$dir/pid" ]; then kill "$(cat "$dir/pid")" 2>/dev/null || true; fi
    rm -rf "$dir"
    mkdir -p "$dir"
    : >"$dir/requests.jsonl"
    "$server" --tls 0 --cert-out "$dir/cert.pem" --routes "$here/routes.json" --record "$dir/requests.jsonl" \
      </dev/null >"$dir/out" 2>"$dir/err" &
    echo $! >"$dir/pid"
    i=0
    until grep -q '^ready' "$dir/out" 2>/dev/null; do
      i=$((i + 1))
      if [ $i -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        cat "$dir/err" >&2
        exit 1
      fi
      sleep 0.1
    done
    sed -n 's/^kelvo-test-server: listening on //p' "$dir/err" | tr -d '\n' >"$dir/address"
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f "$dir/pid"
    fi
    ;;
esac
