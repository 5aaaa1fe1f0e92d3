#!/bin/sh
# zip.sh BUILD_DIR CPACK VERSION: the release zip holds kelvo.exe, README.md and copyright, and the SHA-256 file
# beside it checks it.
set -eu
cd "$1"
zip="kelvo-$3-windows-x86_64.zip"
rm -f "$zip" "$zip.sha256"
"$2" -G ZIP >/dev/null
names=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$names" = "README.md copyright kelvo.exe " ] || { echo "the zip holds: $names" >&2; exit 1; }
sha256sum -c "$zip.sha256" >/dev/null
