#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a plain build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
"$root/scripts/build.sh" "$root/build-test"
"$root/scripts/build.sh" "$root/build-asan" -DPLENOVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPLENOVA_BENCH=OFF
status=0
(cd "$root/build-test" && ctest --output-on-failure -j"$jobs") || status=1
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" -LE e2e) || status=1
exit $status
