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
# 5. Whatever window is open, a quit ends the program: with the server
#    selection sheet open (it refuses every close of its own), SIGTERM, SIGINT
#    or SIGHUP ends it with code 0 within 5 s and "LastSettings" holds the
#    arrangement; under a file-size limit the failed save is said once.
# 6. Ctrl+Q quits from the About window, the server selection sheet, the
#    Offset dialog, the (real) save dialog and a tile's menu.
# 7. A burst of SIGTERMs that goes on through the whole shut-down: code 0 and
#    "LastSettings" whole, several times over.
# 8. The update offer's "Download..." (the dialog seam's default answer, with
#    a browser that opens): code 0, and "LastSettings" holds the preset the
#    program was started with. The browser starts with no signal ignored or
#    blocked, however the client was started.
# 9. "Download..." while the server selection sheet is open (the offer comes
#    once the sheet is up): the program ends with code 0.
#   quit_e2e.sh <plenova-client> <plenova-testmedia> <peer.py>
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.
set -euo pipefail
client="$1"
testmedia="$2"
peer_script="$3"
. "$(dirname "$0")/client_e2e.sh"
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
# mode_shown <Standard|Mirrored|Spanned>: waits until the main window shows
# that mode chosen: the dot of its button (at 118, 222 or 325 on the line 369
# of the content) is dark. Fails after 10 s.
mode_shown() {
  local x level=""
  case "$1" in
    Standard) x=118 ;;
    Mirrored) x=222 ;;
    Spanned) x=325 ;;
  esac
  content_origin "$wid"
  for _ in $(seq 1 100); do
    import -window root -crop "1x1+$((left + x))+$((top + 369))" +repage "$work/dot.png" 2>/dev/null &&
      level="$(convert "$work/dot.png" -format '%[fx:int(255*p{0,0}.intensity)]' info: 2>/dev/null)" &&
      [ "$level" -lt 128 ] && return 0
    sleep 0.1
  done
  fail "the main window does not show $1 (the button's dot: $level)"
}
# ended <seconds>: waits for the client to end; sets code to its exit code.
# A client that does not end is killed: it may no longer heed SIGTERM.
ended() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$client_pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      kill -KILL "$client_pid" 2>/dev/null
      wait "$client_pid" 2>/dev/null || true
      client_pid=""
      fail "the client did not end within $1 s"
    fi
    sleep 0.05
  done
  code=0
  wait "$client_pid" || code=$?
  client_pid=""
}
expect_last() {
  [ "$(cat "$last" 2>/dev/null)" = "$1" ] || fail "$2: LastSettings: $(cat -A "$last" 2>&1)"
}
# mode_at_next_start: sets mode to the mode the next start shows, as its own
# quit from the main window writes it. (Not a command substitution: a client
# started in a subshell would be out of reach of the exit's clean-up.)
mode_at_next_start() {
  start_client "$client"
  xdotool windowfocus --sync "$wid"
  caught_up "$wid"
  xdotool key ctrl+q
  ended 10
  [ $code -eq 0 ] || fail "the next start ended with $code"
  mode="$(head -1 "$last" | cut -f1)"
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

# open_sheet: the toolbar's Start Client; sets sheet to the sheet's window.
open_sheet() {
  content_origin "$wid"
  xdotool mousemove $((left + 670)) $((top - 20)) click 1
  sheet="$(wait_window '^Select Server$')"
}

choose_mirrored() {
  content_origin "$wid"
  # The "Mirrored" radio button: 215,360 in the window's content.
  xdotool mousemove $((left + 235)) $((top + 370)) click 1
  sleep 0.3
}

# 1. Ctrl+Q in the presentation.
seed
start_peer "$peer_script" "Quit Wall" 4
start_client "$client"
choose_mirrored
connect
presentation="$(wait_window '^Plenova Presentation$')"
[ -z "$(visible '^Plenova Client: ')" ] || fail "the main window stays shown while waiting"
# The presentation is up once display 0 shows the video's frames.
shot="$shots/shot.ppm"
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
mode_at_next_start
[ "$mode" = 1 ] || fail "the next start does not show Mirrored (but mode $mode)"
stop_peer

# 2. Ctrl+Q in the waiting window.
seed
start_peer "$peer_script" "Quit Wall" 4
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
  mode_shown Spanned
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

# 5. The server selection sheet open, then the end of the session. From here
# on the arrangements name the video in the deep folder.
mirrored="$(printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$deep/wall.mp4")"
for signal in TERM INT HUP; do
  seed
  start_client env --default-signal=INT,HUP,TERM "$client"
  choose_mirrored
  open_sheet
  kill -"$signal" "$client_pid"
  ended 5
  [ $code -eq 0 ] || fail "SIG$signal with the server sheet open ended the program with $code"
  expect_last "$mirrored" "SIG$signal with the server sheet open"
done
# The same under the file-size limit: one save, so one message.
seed
rm -f "$PLENOVA_TEST_DIALOG_LOG"
start_client env --default-signal=INT,HUP,TERM "$client"
choose_mirrored
open_sheet
prlimit --pid "$client_pid" --fsize=150 || fail "prlimit"
kill -TERM "$client_pid"
ended 5
[ $code -eq 0 ] || fail "SIGTERM with the sheet open under a file-size limit ended the program with $code"
[ "$(grep -cx "Could not save the file. It may be in use, or you may not have permissions to write to this location." \
  "$PLENOVA_TEST_DIALOG_LOG")" = 1 ] || fail "not one save-failure message: $(cat "$PLENOVA_TEST_DIALOG_LOG" 2>&1)"
expect_last "$former" "SIGTERM with the sheet open under a file-size limit"

# 6. Ctrl+Q in the other windows of the program. Each window is shown over
# the main window; the key goes to the window under focus.
# tile_menu: display 0's tile, right-clicked; its menu takes the keyboard.
tile_menu() {
  content_origin "$wid"
  # Three displays of 5120 x 1080 in all: display 0's tile lies at 40,100,
  # 232 x 131 in the 700 x 400 content.
  xdotool mousemove $((left + 156)) $((top + 165)) click 3
  local before after
  before="$1"
  for _ in $(seq 1 100); do
    after="$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | wc -l)"
    [ "$after" -gt "$before" ] && return 0
    sleep 0.05
  done
  fail "no menu on display 0's tile"
}
for target in about sheet offset save menu; do
  seed
  [ "$target" = save ] && unset PLENOVA_TEST_DIALOG_LOG
  start_client "$client"
  export PLENOVA_TEST_DIALOG_LOG="$work/dialogs.log"
  choose_mirrored
  case "$target" in
    about)
      # Help, then its items: Online Documentation, Social, Plenova Homepage,
      # Fennick Support Center, About Plenova.
      xdotool windowfocus --sync "$wid"
      open_menu 3
      xdotool key Down Down Down Down Return
      focus="$(wait_window '^About Plenova$')"
      ;;
    sheet)
      open_sheet
      focus="$sheet"
      ;;
    offset)
      content_origin "$wid"
      # "Spanned" (319,360), then "Set..." (510,360) in the content.
      xdotool mousemove $((left + 339)) $((top + 370)) click 1
      sleep 0.3
      xdotool mousemove $((left + 550)) $((top + 370)) click 1
      focus="$(wait_window '^Offset$')"
      ;;
    save)
      xdotool windowfocus --sync "$wid"
      xdotool key ctrl+s
      focus="$(wait_window '^Save Preset$')"
      ;;
    menu)
      tile_menu "$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | wc -l)"
      focus=""  # the menu holds the keyboard whichever window has the focus
      ;;
  esac
  [ -z "$focus" ] || xdotool windowfocus --sync "$focus"
  xdotool key ctrl+q
  ended 10
  [ $code -eq 0 ] || fail "Ctrl+Q in the $target window ended the program with $code"
  if [ "$target" = offset ]; then
    [ "$(head -1 "$last" | cut -f1)" = 2 ] || fail "Ctrl+Q in the Offset dialog: LastSettings: $(cat -A "$last" 2>&1)"
  else
    expect_last "$mirrored" "Ctrl+Q in the $target window"
  fi
done

# 7. SIGTERM again and again while the program ends, from its first signal
# until it is gone.
for run in 1 2 3 4 5; do
  seed
  start_client env --default-signal=INT,HUP,TERM "$client" "$preset"
  mode_shown Spanned
  deadline=$((SECONDS + 20))
  while read -r _ _ state _ 2>/dev/null <"/proc/$client_pid/stat" && [ "$state" != Z ]; do
    kill -TERM "$client_pid" 2>/dev/null || break
    [ $SECONDS -lt $deadline ] || fail "the client did not end under a burst of SIGTERM"
  done
  ended 10
  [ $code -eq 0 ] || fail "a burst of SIGTERM ended the program with $code (run $run)"
  expect_last "$(cat "$preset")" "a burst of SIGTERM (run $run)"
done

# 8. "Download..." in the update offer. The version server offers a newer
# version to every request; the browser only notes the address.
echo 999 >"$work/answer"
start_version_server answer
printf '[update]\nserver=127.0.0.1:%s\n[web]\nhomepage=https://home.example.test/plenova\n' \
  "$(cat "$work/port")" >"$support/settings.ini"
# The browser notes the signals it was started with before the address.
printf '#!/bin/sh\ngrep -E "^Sig(Blk|Ign):" /proc/self/status >"%s/browser.signals"\necho "$1" >>"%s/browser.log"\n' \
  "$work" "$work" >"$work/browser.sh"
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
clean="$(printf 'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000')"
[ "$(cat "$work/browser.signals")" = "$clean" ] ||
  fail "the browser started with signals ignored or blocked: $(cat "$work/browser.signals")"

# 9. "Download..." while the server selection sheet is open: the version
# server holds its answer until the sheet is up.
kill "$version_server" 2>/dev/null && wait "$version_server" 2>/dev/null || true
version_server=""
rm -f "$work/release" "$work/browser.log"
start_version_server held
printf '[update]\nserver=127.0.0.1:%s\n[web]\nhomepage=https://home.example.test/plenova\n' \
  "$(cat "$work/port")" >"$support/settings.ini"
seed
rm -f "$PLENOVA_TEST_DIALOG_LOG"
start_client env BROWSER="$work/browser.sh" "$client"
choose_mirrored
open_sheet
touch "$work/release"
ended 20
[ $code -eq 0 ] || fail "Download... with the sheet open ended the program with $code"
grep -qx "A newer version of Plenova is available." "$PLENOVA_TEST_DIALOG_LOG" ||
  fail "no offer: $(cat "$PLENOVA_TEST_DIALOG_LOG" 2>&1)"
for _ in $(seq 1 100); do [ -s "$work/browser.log" ] && break; sleep 0.05; done
[ -s "$work/browser.log" ] || fail "the home page was not opened"
expect_last "$mirrored" "Download... with the sheet open"
echo "ok"
