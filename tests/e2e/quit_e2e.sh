#!/usr/bin/env bash
# End to end: however the real client ends, it keeps the operator's
# arrangement in "LastSettings". Under Xvfb with three monitors (1920x1080 at
# 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0) inside a private network,
# with a server peer on loopback. Every start finds a former "LastSettings"
# (Standard, a video on display 0) that must not survive the quit.
# 1. Mirrored chosen with the mouse, connected to the peer: Ctrl+Q in the
#    presentation ends the program with code 0 and "LastSettings" holds
#    Mirrored; the next start shows Mirrored.
# 2. The same with Ctrl+Q in the waiting window (a server that stops
#    answering before its first time reply).
# 3. A preset given on the command line, then SIGTERM, SIGINT or SIGHUP (a
#    logout, a shutdown, a terminal closed): code 0 and "LastSettings" holds
#    the preset's arrangement.
# 4. A file-size limit on the running program: the quit's save fails with the
#    save-failure message (the program is not killed by SIGXFSZ), the code is
#    0, and the former "LastSettings" is intact.
# 5. The update offer's "Download..." (the dialog seam's default answer, with
#    a browser that opens): code 0, and "LastSettings" holds the preset the
#    program was started with.
#   quit_e2e.sh <plenova-client> <plenova-testmedia> <peer.py>
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.
set -euo pipefail
client="$1"
testmedia="$2"
peer_script="$3"
. "$(dirname "$0")/client_e2e.sh"
peer_pid=""
stop_peer() {
  if [ -n "$peer_pid" ]; then
    kill -CONT "$peer_pid" 2>/dev/null || true
    kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null || true
  fi
  peer_pid=""
  exec 3>&- 2>/dev/null || true
}
trap 'stop_peer; end_session' EXIT
fresh_user "$work"
support="$XDG_DATA_HOME/Plenova Client"
last="$support/LastSettings"
mkdir -p "$support"

mkdir -p "$work/media"
video="$work/media/wall.mp4"
"$testmedia" generate "$video" --width 640 --height 360 --seconds 4 || fail "no video"
# The arrangement each start begins from, in the writer's own form.
former="$(printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$video")"
mirrored="$(printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$video")"
seed() { printf '%s\n' "$former" >"$last"; }

# content_origin <window>: sets left and top, the screen place of the main
# window's content (below its menu bar and toolbar).
content_origin() {
  local info
  info="$(xwininfo -id "$1")"
  left=$(echo "$info" | sed -n 's/^ *Absolute upper-left X: *//p')
  local y h
  y=$(echo "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')
  h=$(echo "$info" | sed -n 's/^ *Height: *//p')
  top=$((y + h - 400))
}
# ended <seconds>: waits for the client to end; sets code to its exit code.
ended() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$client_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the client did not end"
    sleep 0.05
  done
  code=0
  wait "$client_pid" || code=$?
  client_pid=""
}
expect_last() {
  [ "$(cat "$last" 2>/dev/null)" = "$1" ] || fail "$2: LastSettings: $(cat -A "$last" 2>&1)"
}
# mode_at_next_start: the mode the next start shows, as its own quit from the
# main window writes it.
mode_at_next_start() {
  start_client "$client"
  sleep 0.5
  xdotool windowfocus --sync "$wid"
  xdotool key ctrl+q
  ended 10
  [ $code -eq 0 ] || fail "the next start ended with $code"
  head -1 "$last" | cut -f1
}

# The server, on another loopback address of this namespace; its standard
# input stays open (its end does not end the peer).
start_peer() {
  rm -f "$work/peer.in"
  mkfifo "$work/peer.in"
  python3 "$peer_script" --name "Quit Wall" --loop 4 --bind 127.0.0.2 \
    <"$work/peer.in" >"$work/peer.out" 2>&1 &
  peer_pid=$!
  exec 3>"$work/peer.in"
  for _ in $(seq 1 100); do grep -q '^ready' "$work/peer.out" && break; sleep 0.05; done
  grep -q '^ready' "$work/peer.out" || fail "the peer did not start: $(cat "$work/peer.out")"
}

# connect [silent]: the toolbar's Start Client, the server's row, Connect.
# With "silent" the peer is stopped once it has answered the discovery, so
# that no time reply comes and the waiting window stays.
connect() {
  content_origin "$wid"
  xdotool mousemove $((left + 670)) $((top - 20)) click 1
  local sheet sx sy info
  sheet="$(wait_window '^Select Server$')"
  info="$(xwininfo -id "$sheet")"
  sx=$(echo "$info" | sed -n 's/^ *Absolute upper-left X: *//p')
  sy=$(echo "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')
  if [ "${1:-}" = silent ]; then
    for _ in $(seq 1 100); do grep -q '^hello' "$work/peer.out" && break; sleep 0.05; done
    sleep 0.5
    kill -STOP "$peer_pid"
  fi
  for _ in $(seq 1 40); do
    xdotool mousemove $((sx + 150)) $((sy + 56)) click 1
    sleep 0.2
    xdotool mousemove $((sx + 340)) $((sy + 270)) click 1
    sleep 0.3
    [ -z "$(visible '^Select Server$')" ] && return 0
  done
  fail "no server to connect to: $(cat "$work/peer.out")"
}

choose_mirrored() {
  content_origin "$wid"
  # The "Mirrored" radio button: 215,360 in the window's content.
  xdotool mousemove $((left + 235)) $((top + 370)) click 1
  sleep 0.3
}

# 1. Ctrl+Q in the presentation.
seed
start_peer
start_client "$client"
choose_mirrored
connect
presentation="$(wait_window '^Plenova Presentation$')"
[ -z "$(visible '^Plenova Client: ')" ] || fail "the main window stays shown while waiting"
# The presentation is up once display 0 shows the video's frames.
shot="$work/shot.ppm"
shown=""
for _ in $(seq 1 100); do
  import -window root "$shot" 2>/dev/null &&
    f="$("$testmedia" read "$shot" --area 0,0,1920,1080 2>/dev/null || echo -2)" &&
    [ "$f" -ge 0 ] && { shown=1; break; }
  sleep 0.1
done
[ -n "$shown" ] || fail "no presentation on display 0 (peer: $(tail -3 "$work/peer.out" | tr '\n' ';'))"
xdotool windowfocus --sync "$(visible '^Plenova Presentation$')"
xdotool key ctrl+q
ended 10
[ $code -eq 0 ] || fail "Ctrl+Q in the presentation ended the program with $code"
expect_last "$mirrored" "Ctrl+Q in the presentation"
[ "$(mode_at_next_start)" = 1 ] || fail "the next start does not show Mirrored"
stop_peer

# 2. Ctrl+Q in the waiting window.
seed
start_peer
start_client "$client"
choose_mirrored
connect silent
wait_window '^Plenova Presentation$' >/dev/null
sleep 1.5  # a time request goes out unanswered; the waiting window stays
[ -z "$(visible '^Plenova Client: ')" ] || fail "the main window stays shown while waiting"
xdotool windowfocus --sync "$(visible '^Plenova Presentation$')"
xdotool key ctrl+q
ended 10
[ $code -eq 0 ] || fail "Ctrl+Q in the waiting window ended the program with $code"
expect_last "$mirrored" "Ctrl+Q in the waiting window"
stop_peer

# 3. The end of the session: signals, with a preset given on the command line.
preset="$work/spanned wall.pnv"
printf '2\tTRUE\t10\t20\t30\t40\tFALSE\t45.0\n%s\tFALSE\nNIL\tFALSE\nNIL\tTRUE\n' "$video" >"$preset"
for signal in TERM INT HUP; do
  seed
  # As from a terminal's foreground: a background job of a script would
  # start with SIGINT ignored.
  start_client env --default-signal=INT,HUP,TERM "$client" "$preset"
  sleep 1
  kill -"$signal" "$client_pid"
  ended 10
  [ $code -eq 0 ] || fail "SIG$signal ended the program with $code"
  expect_last "$(cat "$preset")" "SIG$signal"
done

# 4. A file-size limit: the save fails and says so; nothing is killed. The
# limit lies above the message's line in the dialog log and below the new
# "LastSettings" (its video path makes it long).
deep="$work/media/$(printf 'a%.0s' $(seq 1 150))"
mkdir -p "$deep"
cp "$video" "$deep/wall.mp4"
former="$(printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$deep/wall.mp4")"
seed
rm -f "$PLENOVA_TEST_DIALOG_LOG"
"$client" >"$work/limited.out" 2>&1 &
client_pid=$!
wid="$(main_window "$client_pid" "$work/limited.out")"
choose_mirrored
prlimit --pid "$client_pid" --fsize=150 || fail "prlimit"
xdotool windowfocus --sync "$wid"
xdotool key ctrl+q
ended 10
[ $code -ne 153 ] || fail "the program was killed by the file-size limit (SIGXFSZ)"
[ $code -eq 0 ] || fail "the program ended with $code: $(cat "$work/limited.out")"
grep -qx "Could not save the file. It may be in use, or you may not have permissions to write to this location." \
  "$PLENOVA_TEST_DIALOG_LOG" || fail "no save-failure message: $(cat "$PLENOVA_TEST_DIALOG_LOG" 2>&1)"
expect_last "$former" "under a file-size limit"
leftover="$(ls -A "$support" | grep -v -x -e KXBF.DLL -e LastSettings || true)"
[ -z "$leftover" ] || fail "the failed save left files behind: $leftover"

# 5. "Download..." in the update offer. The version server offers a newer
# version to every request; the browser only notes the address.
echo 999 >"$work/answer"
start_version_server answer
printf '[update]\nserver=127.0.0.1:%s\n[web]\nhomepage=https://home.example.test/plenova\n' \
  "$(cat "$work/port")" >"$support/settings.ini"
printf '#!/bin/sh\necho "$1" >>"%s/browser.log"\n' "$work" >"$work/browser.sh"
chmod +x "$work/browser.sh"
seed
rm -f "$PLENOVA_TEST_DIALOG_LOG"
code=0
BROWSER="$work/browser.sh" timeout 60 "$client" "$preset" >"$work/download.out" 2>&1 || code=$?
[ $code -eq 0 ] || fail "Download... ended the program with $code: $(cat "$work/download.out")"
grep -qx "A newer version of Plenova is available." "$PLENOVA_TEST_DIALOG_LOG" ||
  fail "no offer: $(cat "$PLENOVA_TEST_DIALOG_LOG" 2>&1)"
for _ in $(seq 1 100); do [ -s "$work/browser.log" ] && break; sleep 0.05; done
[ -s "$work/browser.log" ] || fail "the home page was not opened"
expect_last "$(cat "$preset")" "Download..."
echo "ok"
