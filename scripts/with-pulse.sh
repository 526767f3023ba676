#!/usr/bin/env bash
# Runs a command with a private PulseAudio server whose only sink is a null
# sink, so that sound can be played and recorded back without a sound card:
#   scripts/with-pulse.sh <command> [argument...]
# Within such a run the command may end the server as a crash would, and
# start it again, to try a sound-server restart:
#   scripts/with-pulse.sh --kill     (returns once the server is gone)
#   scripts/with-pulse.sh --start    (returns once the server answers)
set -euo pipefail

start_server() {
  pulseaudio --daemonize=yes --exit-idle-time=-1 --no-cpu-limit -n \
    --load="module-null-sink sink_name=plenova_null" \
    --load=module-native-protocol-unix >/dev/null 2>&1
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "with-pulse.sh: the sound server did not start" >&2
  return 1
}

case "${1:-}" in
  --kill | --start)
    if [ -z "${PLENOVA_PULSE_DIR:-}" ]; then
      echo "with-pulse.sh $1: only within a run of with-pulse.sh" >&2
      exit 2
    fi
    if [ "$1" = --start ]; then
      start_server
      exit
    fi
    pid="$(cat "$PULSE_RUNTIME_PATH/pid")"
    kill -KILL "$pid"
    # Gone, or a zombie where nobody reaps the daemon.
    for _ in $(seq 1 250); do
      state="$(ps -o stat= -p "$pid" 2>/dev/null || true)"
      if [ -z "$state" ] || [[ "$state" == Z* ]]; then
        # A zombie's pid file would keep the next server from starting.
        rm -f "$PULSE_RUNTIME_PATH/pid"
        exit 0
      fi
      sleep 0.02
    done
    echo "with-pulse.sh: the sound server did not end" >&2
    exit 1
    ;;
esac

dir="$(mktemp -d)"
chmod 700 "$dir"
export XDG_RUNTIME_DIR="$dir" HOME="$dir" PULSE_RUNTIME_PATH="$dir/pulse" PLENOVA_PULSE_DIR="$dir"
cleanup() { pulseaudio --kill >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
start_server || true  # the command says what it misses
export PLENOVA_EXPECT_SOUND_DEVICE=1
"$@"
