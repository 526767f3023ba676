#!/usr/bin/env bash
# End to end: the real client ends without a crash when its X display goes
# away while it plays sound. Each round starts an X server of its own (Xvfb),
# the client with a preset on the command line (Mirrored, display 0 with the
# Audio switch on and a movie with sound) and a server peer on loopback that
# starts the presentation; once the client's stream plays on the private
# sound server of scripts/with-pulse.sh, the X server is killed. The client
# must end by itself within 10 s, not by a signal (a segmentation fault, an
# abort) and without a core.
#   sound_display_gone_e2e.sh <plenova-client> <peer.py> <sound_check> [rounds]
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.
set -euo pipefail
client="$1"
peer_script="$2"
check="$3"
rounds="${4:-3}"
. "$(dirname "$0")/../../e2e/client_e2e.sh"
fresh_user_with_sound "$work"

xvfb=""
stop_x() {
  if [ -n "$xvfb" ]; then kill -KILL "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true; fi
  xvfb=""
}
trap 'stop_x; end_session' EXIT

# start_x: an X server of this round, its number in DISPLAY once it accepts
# connections; xvfb holds its process id.
start_x() {
  local display=""
  exec {displayfd}< <(exec Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension RANDR -noreset \
    -nolisten tcp 3>&1 >/dev/null 2>"$work/xvfb.out")
  xvfb=$!
  read -r -t 60 -u "$displayfd" display || true
  exec {displayfd}<&-
  [[ "$display" =~ ^[0-9]+$ ]] || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
}

mkdir -p "$work/media"
movie="$work/media/flash.mp4"
"$check" generate "$movie" || fail "no movie"
preset="$work/wall.pnv"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tFALSE\nNIL\tFALSE\n' "$movie" >"$preset"

for round in $(seq 1 "$rounds"); do
  start_x
  start_peer "$peer_script" "Sound Wall"
  : >"$work/client.out"
  start_client "$client" "$preset"
  # Start Client, the server's row, Connect.
  open_server_sheet
  connect_to_server "round $round: "
  # Playing: the client's stream is in the sound server, and has played a while.
  for _ in $(seq 1 100); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] || fail "round $round: no sound stream"
  sleep 1.5
  kill -0 "$client_pid" 2>/dev/null || fail "round $round: the client ended before the display"

  stop_x
  code=""
  for _ in $(seq 1 200); do
    if ! kill -0 "$client_pid" 2>/dev/null; then
      code=0
      wait "$client_pid" || code=$?
      break
    fi
    sleep 0.05
  done
  [ -n "$code" ] || fail "round $round: the client did not end within 10 s of its display"
  client_pid=""
  stop_peer
  echo "round $round: the client ended with code $code"
  if [ "$code" -ge 128 ]; then
    fail "round $round: the client was ended by signal $((code - 128)) ($(tail -5 "$work/client.out"))"
  fi
  if grep -qi "core dumped\|segmentation\|aborted" "$work/client.out"; then
    fail "round $round: $(tail -5 "$work/client.out")"
  fi
done
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "dialogs shown: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
echo "ok"
