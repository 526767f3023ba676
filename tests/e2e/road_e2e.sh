#!/usr/bin/env bash
# End to end: the operator's whole road through the real client, under Xvfb
# with three monitors (1920x1080 at 0,0; 1920x1080 at 1920,0; 1280x720 at
# 3840,0) inside a private network, with a fresh user, in the Standard mode a
# new user starts in.
# 1. A video dragged from another application onto display 0's tile, one
#    given to display 1 with the tile's "Open Video..." and the toolkit's own
#    open dialog (its path typed into the file name field), one dragged onto
#    display 2: each tile shows its video's poster (the frame at half the
#    duration: 180, 210 and 150).
# 2. Ctrl+Q quits; "LastSettings" names the three videos.
# 3. The next start shows the same three posters.
# 4. With a server peer on loopback: the toolbar's Start Client, the server's
#    row in the selection sheet, Connect; the waiting window, then the
#    presentation: every display shows the frame of the server's position,
#    running, and in step with the others (the local synchronisation follows
#    display 0's player whatever the mode).
# 5. Escape brings back the main window; Ctrl+Q ends the program normally.
#   road_e2e.sh <plenova-client> <plenova-dragsource> <plenova-testmedia> <peer.py>
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files (screenshots,
# output) in DIR.
set -euo pipefail
client="$1"
dragsource="$2"
testmedia="$3"
peer_script="$4"
. "$(dirname "$0")/client_e2e.sh"
fresh_user "$work"
last="$XDG_DATA_HOME/Plenova Client/LastSettings"

mkdir -p "$work/media"
a="$work/media/wall a.mp4" b="$work/media/wall b.mp4" c="$work/media/wall c.mp4"
"$testmedia" generate "$a" --width 640 --height 360 --seconds 12 || fail "no video a"
"$testmedia" generate "$b" --width 640 --height 360 --seconds 14 || fail "no video b"
"$testmedia" generate "$c" --width 640 --height 360 --seconds 10 || fail "no video c"

# The tiles' canvases in screen coordinates: the window's content lies at
# 610,340 and the map of the 5120 x 1080 desktop puts the tiles here.
tile_area=("651,441,231,129" "884,441,231,129" "1116,441,153,85")
tile_middle=("766 505" "999 505" "1192 483")
# The displays, for the presentation.
display_area=("0,0,1920,1080" "1920,0,1920,1080" "3840,0,1280,720")

# Uncompressed: a compressed shot of the busy screen can take seconds.
shot="$shots/shot.ppm"
shoot() { import -window root "$shot" 2>/dev/null; }
# frames <area>...: the frame number read in each area of the last shot.
frames() {
  local out=() area
  for area in "$@"; do out+=("$("$testmedia" read "$shot" --area "$area" 2>/dev/null || echo -2)"); done
  echo "${out[*]}"
}
# wait_tiles <expected frames of the three tiles>: polls the screen.
wait_tiles() {
  local got="" deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do
    if shoot; then
      got="$(frames "${tile_area[@]}")"
      [ "$got" = "$1" ] && return 0
    fi
    sleep 0.1
  done
  cp "$shot" "$work/tiles.ppm" 2>/dev/null || true
  fail "the tiles show frames '$got', not '$1'"
}

wait_gone() {
  for _ in $(seq 1 200); do
    [ -z "$(visible "$1")" ] && return 0
    sleep 0.05
  done
  fail "the window '$1' stays"
}

# Ctrl+Q to the main window; the program ends by itself with code 0.
quit_with_ctrl_q() {
  ctrl_q
  [ $code -eq 0 ] || fail "the program ended with $code: $(cat "$work/client.out")"
}

# drag_to <file> <x> <y>: the file dragged from another application to that
# point of the screen is taken.
drag_to() {
  local got
  got="$(drag "$dragsource" "$2" "$3" "$1")"
  [ "$got" = copy ] || fail "the tile refused $1: $got"
}

# 1. The first start: the real dialogs, no test seam (the open dialog is the
# operator's own); any other dialog would show as a window and fail below.
unset PLENOVA_TEST_DIALOG_LOG
start_client "$client"
wait_tiles "-1 -1 -1"
drag_to "$a" ${tile_middle[0]}
wait_tiles "180 -1 -1"

# Display 1's contextual menu: a right-click, then its second item, "Open
# Video...", by the keyboard.
read -r mx my <<<"${tile_middle[1]}"
shown="$(shown_windows --pid "$client_pid" | tr '\n' ' ')"
xdotool mousemove "$mx" "$my" click 3
new_client_window $shown >/dev/null
xdotool key Down Down Return
dialog="$(wait_window '^Open Video$')"
xdotool windowfocus --sync "$dialog"
caught_up "$dialog"
# The file name field has the focus; a full path there opens that file.
xdotool type --delay 20 "$b"
caught_up "$dialog"
xdotool key Return
wait_gone '^Open Video$'
wait_tiles "180 210 -1"

drag_to "$c" ${tile_middle[2]}
wait_tiles "180 210 150"

# 2. Quit; "LastSettings" holds the Standard mode and the three videos.
quit_with_ctrl_q
expected="$(printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\n%s\tTRUE\n%s\tTRUE\n' "$a" "$b" "$c")"
[ "$(cat "$last" 2>/dev/null)" = "$expected" ] || fail "LastSettings: $(cat -A "$last" 2>&1)"

# 3. The next start, now with the dialog seam: the same arrangement, no dialog.
export PLENOVA_TEST_DIALOG_LOG="$work/dialogs.log"
start_client "$client"
wait_tiles "180 210 150"

# 4. The server, then the selection sheet.
start_peer "$peer_script" "Road Wall"
open_server_sheet
# The server's row is the list's first (the list starts 46 pixels down);
# Connect is at 300,260. Until the server has answered, the click selects
# nothing and Connect stays disabled: try again.
connected=""
for _ in $(seq 1 40); do
  xdotool mousemove $((sx + 150)) $((sy + 56)) click 1
  sleep 0.2
  xdotool mousemove $((sx + 340)) $((sy + 270)) click 1
  sleep 0.3
  [ -z "$(visible '^Select Server$')" ] && { connected=1; break; }
done
[ -n "$connected" ] || fail "no server to connect to: $(cat "$work/peer.out")"
wait_window '^Plenova Presentation$' >/dev/null
[ -z "$(visible '^Plenova Client: ')" ] || fail "the main window stays shown while waiting"

# The server's position at a moment of this shell's clock: the peer gives its
# start on the monotonic clock, read here as the real-time clock's offset.
peer_start="$(awk '/^ready/ {print $4; exit}' "$work/peer.out")"
clock_offset="$(python3 -c 'import time; print(time.time() - time.monotonic())')"
# server_frame <real time>: the server's position then, in frames of 30 a
# second in its 10 s loop.
server_frame() {
  awk -v t="$1" -v s="$peer_start" -v o="$clock_offset" \
    'BEGIN { p = (t - o - s) * 30; p -= 300 * int(p / 300); print int(p) }'
}
# in_step <frames> <frame before> <frame after>: every display shows a
# frame, within three of display 0's, and display 0's lies between the
# server's positions before and after the shot, give or take six frames.
in_step() {
  local f0 f d
  read -r f0 _ <<<"$1"
  for f in $1; do
    [ "$f" -ge 0 ] || return 1
    d=$(((f - f0 + 450) % 300 - 150))
    [ ${d#-} -le 3 ] || return 1
  done
  [ $(((f0 - $2 + 6 + 300) % 300)) -le $(((($3 - $2 + 300) % 300) + 12)) ]
}
# presentation: waits for the displays to show the server's frame; prints it.
# A shot that took long says little about when it was taken and is not
# judged; a loaded machine, where most shots take long, is given ten judged
# shots however long they take. A failure names the last judged shot with
# the server's frames at its start and end.
presentation() {
  local got="" before after judged=0 slow=0 last="none" deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ] || [ $judged -lt 10 -a $SECONDS -lt $((deadline + 90)) ]; do
    before=$EPOCHREALTIME
    if shoot; then
      after=$EPOCHREALTIME
      if awk -v a="$before" -v b="$after" 'BEGIN { exit !(b - a < 1.5) }'; then
        got="$(frames "${display_area[@]}")"
        judged=$((judged + 1))
        last="frames '$got' in a shot of $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }') s while the server went from $(server_frame "$before") to $(server_frame "$after")"
        if in_step "$got" "$(server_frame "$before")" "$(server_frame "$after")"; then
          echo "$got"
          return 0
        fi
        mv "$shot" "$shots/judged.ppm"
      else
        slow=$((slow + 1))
      fi
    fi
    sleep 0.1
  done
  cp "$shots/judged.ppm" "$work/presentation.ppm" 2>/dev/null || true
  fail "the displays never showed the server's frame in step: $judged shots judged, $slow too slow to judge; the last judged: $last (peer: $(tail -3 "$work/peer.out" | tr '\n' ';'))"
}
first="$(presentation)"
sleep 1
second="$(presentation)"
read -r f1 _ <<<"$first"
read -r f2 _ <<<"$second"
[ "$f1" != "$f2" ] || fail "the frames stand still at $f1"
grep -q '^time ' "$work/peer.out" || fail "the client never asked the server for time"

# 5. Escape ends the presentation; the main window comes back.
xdotool windowfocus --sync "$(visible '^Plenova Presentation$')"
xdotool key Escape
wait_gone '^Plenova Presentation$'
wid="$(wait_window '^Plenova Client: ')"
quit_with_ctrl_q
[ ! -s "$work/dialogs.log" ] || fail "dialogs shown: $(cat "$work/dialogs.log")"
echo "ok"
