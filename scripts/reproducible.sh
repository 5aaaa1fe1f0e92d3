#!/usr/bin/env bash
# Builds the .deb, the .rpm and the Windows zip of one commit twice, from clean directories at different paths
# with one SOURCE_DATE_EPOCH, and compares each pair byte for byte. Two full builds (four with Windows): run it
# on demand, before a release, not in every test run.
#
#   bash scripts/reproducible.sh [COMMIT]     COMMIT defaults to HEAD; --no-windows skips the zip
#
# Exit status 0 when every pair is the same; otherwise the differing packages are named (diffoscope, when
# installed, shows where they differ).
set -euo pipefail
windows=1
args=()
for a in "$@"; do
  if [ "$a" = --no-windows ]; then windows=0; else args+=("$a"); fi
done
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$root" rev-parse --verify "${args[0]:-HEAD}^{commit}")  # fixed now: HEAD may move meanwhile
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct "$commit")}
# Each build compiles everything itself: a cache would hand the second build the first one's objects.
export CCACHE_DISABLE=1
work=$(mktemp -d /tmp/kelvo-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Different depths and names, so a path that reaches a package shows.
one=$work/a/kelvo
two=$work/second/build-root/kelvo-source
status=0

# compare NAME...: each package of the first tree against the second's.
compare() {
  for name in "$@"; do
    if [ ! -f "$one/$name" ] || [ ! -f "$two/$name" ]; then
      echo "missing: $name" >&2
      status=1
    elif cmp -s "$one/$name" "$two/$name"; then
      echo "same:    $name ($(stat -c %s "$one/$name") bytes, sha256 $(sha256sum <"$one/$name" | cut -c1-16)...)"
    else
      echo "differs: $name" >&2
      if command -v diffoscope >/dev/null; then diffoscope "$one/$name" "$two/$name" >&2 || true; fi
      status=1
    fi
  done
}

for src in "$one" "$two"; do
  mkdir -p "$src"
  git -C "$root" archive "$commit" | tar -x -C "$src"
  start=$(date +%s)
  # With debug information, where a path of the tree would show first (the build ID covers it).
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TESTS=OFF >/dev/null
  cmake --build "$src/build" --target kelvo kelvo-trial-server kelvo-docs >/dev/null
  (cd "$src/build" && cpack -G "DEB;RPM" >/dev/null)
  echo "built in $src: $(($(date +%s) - start)) s" >&2
done
compare $(cd "$one" && ls build/kelvo_*.deb build/kelvo-*.rpm)

if [ "$windows" = 1 ]; then
  for src in "$one" "$two"; do
    start=$(date +%s)
    (cd "$src" && cmake --preset windows >/dev/null && cmake --build --preset windows --target kelvo >/dev/null)
    (cd "$src/build-windows" && cpack -G ZIP >/dev/null)
    echo "built for Windows in $src: $(($(date +%s) - start)) s" >&2
  done
  compare $(cd "$one" && ls build-windows/kelvo-*-windows-x86_64.zip)
fi
exit $status
