#!/usr/bin/env bash
# Builds and runs the movie facility benchmark under Xvfb:
#   bench/media/run.sh [BUILD_DIR] [WORK_DIR] [PART]   (PART: cpu, convert, mirrored, first, loop, seek, picture, seekstop, settled, jumps, extreme, compose)
# WORK_DIR keeps the generated movies between runs (the 1 GB one takes a while).
# The loop part runs 20 players one after another, each in a process of its own,
# half of them beside four busy loops it starts itself: about 11 minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
work="${2:-${TMPDIR:-/tmp}/plenova-bench-media}"
cmake --build "$build" --target bench_media plenova-testmedia >/dev/null
mkdir -p "$work"
# Six 1920x1080 monitors, 3 x 2, so that six players can each be seen whole.
PLENOVA_XVFB_MONITORS="1920x1080+0+0 1920x1080+1920+0 1920x1080+3840+0 1920x1080+0+1080 1920x1080+1920+1080 1920x1080+3840+1080" "$root/scripts/with-xvfb.sh" "$build/bin/bench_media" "$work" ${3:+"$3"}
