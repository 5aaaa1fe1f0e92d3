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
commit=${args[0]:-HEAD}
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct "$commit")}
# Each build compiles everything itself: a cache would hand the second build the first one's objects.
export CCACHE_DISABLE=1
work=$(mktemp -d /tmp/kelvo-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Different depths and names, so a path that reaches a package shows.
dirs=("$work/a/kelvo" "$work/second/build-root/kelvo-source")
for src in "${dirs[@]}"; do
  mkdir -p "$src"
  git -C "$root" archive "$commit" | tar -x -C "$src"
  echo "== building in $src" >&2
  start=$(date +%s)
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TESTS=OFF >/dev/null
  cmake --build "$src/build" --target kelvo kelvo-trial-server kelvo-docs >/dev/null
  (cd "$src/build" && cpack -G "DEB;RPM" >/dev/null)
  if [ "$windows" = 1 ]; then
    (cd "$src" && cmake --preset windows >/dev/null && cmake --build --preset windows --target kelvo >/dev/null)
    (cd "$src/build-windows" && cpack -G ZIP >/dev/null)
  fi
  echo "   $(($(date +%s) - start)) s" >&2
done

status=0
one=${dirs[0]}
two=${dirs[1]}
packages=("$one"/build/kelvo_*.deb "$one"/build/kelvo-*.rpm)
[ "$windows" = 1 ] && packages+=("$one"/build-windows/kelvo-*-windows-x86_64.zip)
for p in "${packages[@]}"; do
  other=$two/${p#"$one"/}
  name=${p#"$one"/}
  if [ ! -f "$p" ] || [ ! -f "$other" ]; then
    echo "missing: $name" >&2
    status=1
  elif cmp -s "$p" "$other"; then
    echo "same:    $name ($(stat -c %s "$p") bytes, sha256 $(sha256sum <"$p" | cut -c1-16)...)"
  else
    echo "differs: $name" >&2
    if command -v diffoscope >/dev/null; then diffoscope "$p" "$other" >&2 || true; fi
    status=1
  fi
done
exit $status
