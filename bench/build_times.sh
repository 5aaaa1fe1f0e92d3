#!/usr/bin/env bash
# Build time of each configuration from a clean directory: wall time, the compiler's CPU time, the summed
# time of the build's steps from .ninja_log, and its ten slowest steps.
#
#   bench/build_times.sh [demo|plain|asan|windows ...]   (default: all four)
#   KELVO_BENCH_CCACHE=1 bench/build_times.sh plain      builds twice through a cold, then warm, private ccache
#
# ccache is off unless asked for: a newcomer's first build and CI on a fresh machine have no cache. The
# directories are under ${KELVO_BENCH_DIR:-/tmp/kelvo-build-bench} and are kept for a look at .ninja_log.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
root=${KELVO_BENCH_DIR:-/tmp/kelvo-build-bench}
jobs=${JOBS:-$(nproc)}
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(demo plain asan windows)

# The same configure lines as scripts/demo.sh and scripts/test.sh.
configure() {
  local name=$1 dir=$2
  case $name in
    demo) cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF ;;
    plain) cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=ON ;;
    asan) cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON ;;
    windows) cmake -S "$src" -B "$dir" -G Ninja --toolchain "$src/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=ON -DKELVO_HOST_TEST_SERVER=/nonexistent ;;
    *) echo "unknown configuration: $name" >&2; exit 2 ;;
  esac
}

targets() {
  case $1 in
    demo) echo kelvo kelvo-trial-server ;;
    *) echo all ;;
  esac
}

measure() {
  local name=$1 dir=$2 label=$3
  local t0 t1
  t0=$(date +%s.%N)
  # The children's user and system time: the compiler's and linker's CPU time, whatever else runs.
  /usr/bin/time -f '%U %S' -o "$dir.cpu" cmake --build "$dir" -j "$jobs" --target $(targets "$name") >/dev/null
  t1=$(date +%s.%N)
  read -r user sys <"$dir.cpu"
  awk -v name="$name" -v label="$label" -v wall="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    -v cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" '
    NR > 1 { t = ($2 - $1) / 1000; sum += t; n++; sub(/^.*CMakeFiles\//, "", $4); step[$4] = t }
    END {
      printf "%s %s: wall %.0f s, CPU %.0f s, %d steps, summed step time %.0f s\n", name, label, wall, cpu, n, sum
      m = 0
      for (s in step) { keys[++m] = s }
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (step[keys[j]] > step[keys[i]]) { k = keys[i]; keys[i] = keys[j]; keys[j] = k }
      for (i = 1; i <= 10 && i <= m; i++) printf "  %6.1f s  %s\n", step[keys[i]], keys[i]
    }' "$dir/.ninja_log"
}

for name in "${configs[@]}"; do
  dir=$root/$name
  rm -rf "$dir"
  mkdir -p "$root"
  if [ "${KELVO_BENCH_CCACHE:-}" = 1 ]; then
    export CCACHE_DIR=$root/ccache-$name
    rm -rf "$CCACHE_DIR"
    configure "$name" "$dir" >/dev/null
    measure "$name" "$dir" "cold ccache"
    rm -rf "$dir"
    configure "$name" "$dir" >/dev/null
    ccache -z >/dev/null
    measure "$name" "$dir" "warm ccache"
    ccache -s | grep -Ei 'hits|misses' | sed 's/^/  /'
  else
    export CCACHE_DISABLE=1
    configure "$name" "$dir" >/dev/null
    measure "$name" "$dir" "no cache"
  fi
done
