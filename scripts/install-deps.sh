#!/usr/bin/env bash
# Installs the Debian packages kelvo needs (Debian 12, as root or via sudo): by default what the build and the
# demo need; with --test also what the tests, the benchmarks, the fuzz build and the Windows build (MinGW-w64
# cross compiler, static zlib, Wine to run its tests) use.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config mold
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libssl-dev zlib1g-dev
)
if [ "${1:-}" = --test ]; then
  pkgs+=(
    ccache clang clang-format-14 libclang-rt-14-dev libgtest-dev libgmock-dev
    bash bash-completion curl jq openssl passwd util-linux hyperfine time
    zsh fish tmux procps man-db groff-base gzip dpkg-dev file fakeroot binutils lintian
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 unzip
  )
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
