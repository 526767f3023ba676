#!/usr/bin/env bash
# End to end: two displays of one presentation with the Audio switch on are
# heard as one sound stream. A preset on the command line chooses Standard
# mode with the same movie (a 440 Hz tone at 0.6 of full scale) and the Audio
# switch on for displays 0 and 1; a server peer on loopback starts the
# presentation. The sound server (scripts/with-pulse.sh, with a float null
# sink of our own as its default) then holds one stream of the client's, and
# what it plays is in phase and at most full scale: 0.6 + 0.6 turned down,
# neither 1.2 nor two streams apart that cancel each other.
#   two_displays_e2e.sh <plenova-client> <peer.py>
set -euo pipefail
client="$1"
peer_script="$2"
. "$(dirname "$0")/../../e2e/client_e2e.sh"
fresh_user_with_sound "$work"
pactl load-module module-null-sink sink_name=plenova_float format=float32le rate=48000 \
  channels=2 >/dev/null || fail "no float sink"
pactl set-default-sink plenova_float

mkdir -p "$work/media"
movie="$work/media/tone.mp4"
ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=320x180:r=30:d=12 -f lavfi \
  -i "aevalsrc=exprs='0.6*sin(2*PI*440*t)|0.6*sin(2*PI*440*t)':s=48000:d=12" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k -ar 48000 -ac 2 \
  -shortest "$movie" || fail "no movie"
preset="$work/wall.pnv"
printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\n%s\tTRUE\nNIL\tFALSE\n' "$movie" "$movie" >"$preset"

start_peer "$peer_script" "Sound Wall"
start_client "$client" "$preset"
open_server_sheet
connect_to_server

# Past the start of play and the null sink's first block.
sleep 4
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
streams="$(pactl list short sink-inputs | wc -l)"
timeout 3 parec --device=plenova_float.monitor --raw --format=float32le --rate=48000 \
  --channels=2 >"$work/heard.raw" || true
read -r frames top low <<<"$(python3 - "$work/heard.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
x = struct.unpack('<%df' % (len(data) // 4), data)[4800:]  # past the first 50 ms
peaks = [max(abs(v) for v in x[k:k + 960]) for k in range(0, len(x) - 960, 960)]  # each 10 ms
print(len(x) // 2, max(peaks, default=0), min(peaks, default=0))
PY
)"
echo "streams $streams, $frames frames heard, peaks of 10 ms from $low to $top"
[ "$streams" = 1 ] || fail "$streams streams: $(pactl list short sink-inputs)"
[ "$frames" -ge 48000 ] || fail "only $frames frames heard"
awk -v t="$top" -v l="$low" 'BEGIN { exit !(t <= 1.0 && l > 0.9) }' ||
  fail "peaks of 10 ms from $low to $top"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "dialogs shown: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
echo "ok"
