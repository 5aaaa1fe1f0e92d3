#!/usr/bin/env bash
# Builds kelvo and runs every test: once in a plain build (the unit and command tests a second time with a stray
# environment), once as kelvo.exe for Windows under Wine, once under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=$(nproc)
bash scripts/check-format.sh
# KELVO_TESTS=ON explicitly: the demo may have configured build/ without the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
# No test may depend on the caller's environment: the unit and command tests again, with stray values that would
# otherwise choose the configuration file, the socket, the server, the token and the time zone.
(cd build && env VORLANPM_SERVER_SOCKFILEDIR=/nonexistent VORLAN_PM_CONFIG=/nonexistent/x.gcfg \
  VORLANPM_ADDRESS=http://127.0.0.1:9 VORLANPM_TOKEN=stray TZ=Pacific/Chatham \
  ctest --output-on-failure -j "$jobs" -L 'unit|commands')
# The Windows build: kelvo.exe and its tests under Wine, against the test server of the build above.
cmake --preset windows -DKELVO_TESTS=ON -DKELVO_HOST_TEST_SERVER="$PWD/build/kelvo-test-server" >/dev/null
cmake --build --preset windows -j "$jobs"
(cd build-windows && ctest --output-on-failure -j "$jobs" -L windows)
if [ "${KELVO_SKIP_SANITIZE:-}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
fi
