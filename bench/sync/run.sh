#!/usr/bin/env bash
# Runs the sync benchmark inside a loopback-only network namespace on Xvfb
# with three monitors: bench/sync/run.sh [BUILD_DIR] [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
export PLENOVA_SOURCE_DIR="$root"
export PLENOVA_BENCH_SECONDS="${2:-60}"
exec "$root/scripts/in-netns.sh" "$root/scripts/with-xvfb.sh" "$build/bin/bench_sync"
