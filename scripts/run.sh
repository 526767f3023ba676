#!/usr/bin/env bash
# Sets up, builds and runs the client.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DPLENOVA_TESTS=OFF -DPLENOVA_BENCH=OFF
exec "$root/build/bin/plenova-client" "$@"
