#!/usr/bin/env bash
# End to end: a preset given on the command line shows as soon as the main
# window does, even when the update check waits on a version server that
# never answers (it waits 30 s of standstill). Under Xvfb with three
# monitors (1920x1080 at 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0),
# inside a private network with the silent server on loopback.
# "LastSettings" gives display 0 one video (poster frame 210), the document
# another (poster frame 180): display 0's tile shows 180 within a few seconds
# and keeps it; Ctrl+Q during the check's wait ends the program normally and
# keeps the document's arrangement.
#   startup_document_e2e.sh <plenova-client> <plenova-testmedia>
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.
set -euo pipefail
client="$1"
testmedia="$2"
. "$(dirname "$0")/client_e2e.sh"
fresh_user "$work"
support="$XDG_DATA_HOME/Plenova Client"
last="$support/LastSettings"
mkdir -p "$support" "$work/media"
a="$work/media/wall a.mp4" b="$work/media/wall b.mp4"
"$testmedia" generate "$a" --width 640 --height 360 --seconds 12 || fail "no video a"
"$testmedia" generate "$b" --width 640 --height 360 --seconds 14 || fail "no video b"
printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$b" >"$last"
document="$work/opened.pnv"
printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tFALSE\nNIL\tTRUE\n' "$a" >"$document"

# The version server: takes every connection and never says a word.
start_version_server silent
cat >"$support/settings.ini" <<EOS
[update]
server=127.0.0.1:$(cat "$work/port")
EOS

# Display 0's tile in screen coordinates (the window's content lies at
# 610,340 on display 0).
tile0="651,441,231,129"
shot="$shots/shot.ppm"
tile_frame() {
  import -window root "$shot" 2>/dev/null || { echo -2; return; }
  "$testmedia" read "$shot" --area "$tile0" 2>/dev/null || echo -2
}

start_client "$client" "$document"
shown_at=$SECONDS
got=""
while [ $((SECONDS - shown_at)) -lt 6 ]; do
  got="$(tile_frame)"
  [ "$got" = 180 ] && break
  sleep 0.1
done
[ "$got" = 180 ] || fail "6 s after the main window showed, display 0's tile shows frame '$got', not the document's 180"
[ -s "$work/connected" ] || fail "the update check never reached its server"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
# The last run's arrangement does not come back afterwards.
sleep 1
got="$(tile_frame)"
[ "$got" = 180 ] || fail "display 0's tile went on to frame '$got'"

# Quit while the check still waits.
ctrl_q
[ $code -eq 0 ] || fail "the program ended with $code: $(cat "$work/client.out")"
[ "$(cat "$last")" = "$(cat "$document")" ] || fail "LastSettings: $(cat -A "$last")"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "dialogs shown: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
echo "ok"
