#!/bin/sh
# wine.sh start|stop WINE WINESERVER: the Wine prefix of the Windows tests (WINEPREFIX from the caller), booted
# once before them with its server kept running, and that server ended after them.
set -eu
action=$1 wine=$2 wineserver=$3
case $action in
  start)
    mkdir -p "$WINEPREFIX"
    # Detached: Wine's service processes outlive wineboot and would hold a pipe given to them.
    "$wineserver" -p60 </dev/null >/dev/null 2>&1
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
