#!/usr/bin/env bash
# Installs the Debian packages needed to build and test kelvo (Debian 12, as root or via sudo).
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libcurl4-openssl-dev nlohmann-json3-dev libcli11-dev libsodium-dev libssl-dev libarchive-dev
  libgtest-dev libgmock-dev
  bash bash-completion curl jq openssl passwd util-linux hyperfine time
  zsh fish tmux procps man-db groff-base gzip dpkg-dev file fakeroot binutils lintian
)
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
