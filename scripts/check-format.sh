#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format 14 makes of it under the committed
# .clang-format. With --fix, rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || true)
if [ -z "$fmt" ]; then
  echo "clang-format-14 is not installed (scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cc' '*.h')
else
  mapfile -t files < <(find src tests fuzz bench tools -name '*.cc' -o -name '*.h' | sort)
fi
if [ "${1:-}" = --fix ]; then
  "$fmt" -i --style=file "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! "$fmt" --style=file "$f" | cmp -s - "$f"; then
    echo "not formatted: $f" >&2
    bad=1
  fi
done
if [ "$bad" -ne 0 ]; then echo "run: bash scripts/check-format.sh --fix" >&2; fi
exit "$bad"
