#!/usr/bin/env bash
# Runs a command with a private PulseAudio server whose only sink is a null
# sink, so that sound can be played and recorded back without a sound card.
set -euo pipefail
dir="$(mktemp -d)"
chmod 700 "$dir"
export XDG_RUNTIME_DIR="$dir" HOME="$dir" PULSE_RUNTIME_PATH="$dir/pulse"
cleanup() { pulseaudio --kill >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
pulseaudio --daemonize=yes --exit-idle-time=-1 --no-cpu-limit -n \
  --load="module-null-sink sink_name=plenova_null" \
  --load=module-native-protocol-unix >/dev/null 2>&1
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
export PLENOVA_EXPECT_SOUND_DEVICE=1
"$@"
