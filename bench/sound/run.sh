#!/usr/bin/env bash
# Builds and runs the sound benchmark with a private PulseAudio null sink,
# headless:
#   bench/sound/run.sh [BUILD_DIR] [WORK_DIR] [SECONDS] [PARTS]
# SECONDS of recording for each run (default 120: about 14 minutes in all);
# WORK_DIR keeps the generated movie between runs; PARTS picks some of
# quiet,busy,stress,cpu (all by default). The stress part needs stress-ng
# (Debian package stress-ng; the benchmark's only, not the tests').
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
work="${2:-${TMPDIR:-/tmp}/plenova-bench-sound}"
cmake --build "$build" --target bench_sound >/dev/null
mkdir -p "$work"
QT_QPA_PLATFORM=offscreen "$root/scripts/with-pulse.sh" "$build/bin/bench_sound" "$work" "${3:-120}" "${4:-quiet,busy,stress,cpu}"
