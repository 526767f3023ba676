#!/usr/bin/env bash
# End to end: the sound the real client plays is one continuous stream, in
# step with its picture. A preset on the command line chooses Mirrored with
# the Audio switch on for display 0 and a generated movie (a 440 Hz tone on
# the left, a 1 kHz beep on the right on exactly the frames that flash
# white); a server peer on loopback starts the presentation. The private null
# sink of scripts/with-pulse.sh is recorded for 30 s while display 0's
# picture is read back on the same clock: no discontinuity, no silence, and
# sound in step with the picture: the median of sound minus picture within
# 45 ms (a frame of the movie, which a loaded machine may show late, and a
# margin), its robust spread under 15 ms and no drift of 20 ms or more from
# the first third of the beeps to the last. A sound that lags its picture by the
# output's latency (100 ms and more) fails them, as does a drifting one; a
# few flashes read late from the screen by a held-up process do not, and a
# flash is placed in the middle of the span between the reads before and at
# it, so that a reader held up at every read is not taken for early sound. The
# tight figures (mean within 20 ms, sd under 5 ms) are measured where the
# picture is taken from the player itself, in bench/sound.
#   sound_e2e.sh <plenova-client> <peer.py> <sound_check>
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.
set -euo pipefail
client="$1"
peer_script="$2"
check="$3"
. "$(dirname "$0")/client_e2e.sh"
fresh_user_with_sound "$work"

mkdir -p "$work/media"
movie="$work/media/flash.mp4"
"$check" generate "$movie" || fail "no movie"
preset="$work/wall.pnv"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tFALSE\nNIL\tFALSE\n' "$movie" >"$preset"

# The server, looping the movie's 10 s.
start_peer "$peer_script" "Sound Wall"

start_client "$client" "$preset"
# Start Client, the server's row, Connect.
open_server_sheet
connect_to_server

# Past the start of play (and the null sink's first block of 2 s), display
# 0's middle heard and watched for 30 s.
sleep 4
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
"$check" listen 30 960 540 >"$work/heard" 2>"$work/check.err" || fail "cannot listen: $(cat "$work/check.err")"
read -r _ jumps step <<<"$(grep '^discontinuities' "$work/heard")"
read -r _ silence <<<"$(grep '^silence' "$work/heard")"
read -r _ mean sd worst beeps <<<"$(grep '^offset' "$work/heard")"
read -r _ median spread drift <<<"$(grep '^robust' "$work/heard")"
read -r _ span longest_span <<<"$(grep '^spans' "$work/heard")"
echo "discontinuities $jumps (largest step $step), silence $silence ms, sound minus picture median $median ms, robust spread $spread ms, drift $drift ms (mean $mean ms, sd $sd ms, worst $worst ms) over $beeps beeps; flashes placed in spans of $span ms, at most $longest_span ms"
[ "$jumps" = 0 ] || fail "$jumps discontinuities in the tone (largest step $step)"
[ "$silence" = 0.00 ] || fail "$silence ms of silence"
[ "$beeps" -ge 10 ] || fail "only $beeps beeps matched with a flash ($(cat "$work/check.err"))"
awk -v m="$median" -v s="$spread" -v d="$drift" \
  'BEGIN { exit !(m <= 45 && m >= -45 && s < 15 && d < 20 && d > -20) }' ||
  fail "sound minus picture: median $median ms, robust spread $spread ms, drift $drift ms (mean $mean ms, sd $sd ms, worst $worst ms)"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "dialogs shown: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
echo "ok"
