#!/usr/bin/env bash
# End to end: the real client under Xvfb with three monitors (1920x1080 at
# 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0) and a fresh user. A video
# dragged from another application onto display 1's tile becomes its video
# and the tile shows its poster (the frame at half the duration); a file of
# another type is refused by the tile; "Clear" in the tile's contextual menu,
# opened with a right-click, brings back the fill colour. A movie whose frames
# hold the most pixels a movie may have (8192 x 8192) dropped on the tile:
# the main window keeps answering (_NET_WM_PING, asked every 10 ms) while its
# poster is made, and the tile then shows the right frame. The same for a
# preset naming another such movie for display 1, given to a second start of
# the program as a file manager opens a document: the running client loads
# it while its window keeps answering.
#   tiles_e2e.sh <plenova-client> <plenova-dragsource> <plenova-testmedia>
#                <plenova-windowping> [screenshot.png]
# With TILES_E2E_KEEP=DIR a failing run leaves its files (screenshot, output) in DIR.
set -euo pipefail
client="$1"
dragsource="$2"
testmedia="$3"
windowping="$4"
keep_shot="${5:-}"
. "$(dirname "$0")/../e2e/client_e2e.sh"
PLENOVA_E2E_KEEP="${TILES_E2E_KEEP:-${PLENOVA_E2E_KEEP:-}}"
fresh_user "$work"

"$testmedia" generate "$work/clip.mp4" --width 320 --height 180 --fps 30 --seconds 3 >/dev/null
echo "not a video" >"$work/notes.txt"
# Every 15th frame of the clip enlarged, 2 a second: the frame at half its 3 s
# is the clip's frame 45, its number still readable in a tile. FFV1 decodes
# every pixel, and a flat enlargement keeps the file small (about 1 MB).
ffmpeg -nostdin -loglevel error -y -i "$work/clip.mp4" \
  -vf "select='not(mod(n\,15))',setpts=N/(2*TB),scale=8192:8192:flags=neighbor" -r 2 \
  -c:v ffv1 "$work/largest.avi" || fail "the 8192 x 8192 movie cannot be made"
# The same from every 15th frame after the fifth: frame 50 at half of its 3 s.
ffmpeg -nostdin -loglevel error -y -i "$work/clip.mp4" \
  -vf "select='eq(mod(n\,15)\,5)',setpts=N/(2*TB),scale=8192:8192:flags=neighbor" -r 2 \
  -c:v ffv1 "$work/largest-50.avi" || fail "the second 8192 x 8192 movie cannot be made"
printf '0\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\n%s\tTRUE\nNIL\tTRUE\n' \
  "$work/largest-50.avi" >"$work/wall.pnv"

start_client "$client"

# Display 1's tile in screen coordinates: the window's content is at 610,340
# and the map of the 5120 x 1080 desktop puts the tile at 273,100 233 x 131.
tx=$((610 + 273)); ty=$((340 + 100)); tw=233; th=131
cx=$((tx + tw / 2)); cy=$((ty + th / 2))
shot="$work/tile.png"
middle() { tile_middle "$tx" "$ty" "$tw" "$th"; }
wait_middle() {  # wait_middle is|isnot COLOUR [tries, 0.1 s apart]
  for _ in $(seq 1 "${3:-50}"); do
    local now
    now="$(middle || true)"
    if [ "$1" = is ] && [ "$now" = "$2" ]; then return 0; fi
    if [ "$1" = isnot ] && [ -n "$now" ] && [ "$now" != "$2" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}
wait_middle is 79ACE1 || fail "the tile does not show the fill colour at first"

# Drags what a drag source holds onto the tile and prints what the source
# reports.
drag_to_tile() { drag "$dragsource" "$cx" "$cy" "$@"; }

# A file of another type: refused as it enters, nothing changes.
[ "$(drag_to_tile "$work/notes.txt")" = ignored ] || fail "the tile took a text file"
sleep 0.3
[ "$(middle)" = 79ACE1 ] || fail "a refused drop changed the tile"
end_drag

# The video, with the text file after it: taken; the tile shows frame 45.
[ "$(drag_to_tile "$work/clip.mp4" "$work/notes.txt")" = copy ] || fail "the tile refused the video"
wait_middle isnot 79ACE1 || fail "no poster after the drop"
end_drag
frame="$("$testmedia" read "$shot")"
[ "$frame" = 45 ] || fail "the poster shows frame $frame, not 45"
[ -n "$keep_shot" ] && cp "$shot" "$keep_shot"

# The contextual menu: a right-click, then "Clear", its first item.
shown="$(shown_windows --pid "$client_pid" | tr '\n' ' ')"
xdotool mousemove "$cx" "$cy" click 3
new_client_window $shown >/dev/null
xdotool mousemove $((cx + 30)) $((cy + 12)) click 1
wait_middle is 79ACE1 || fail "Clear did not bring back the fill colour"

# The largest movies, watched from outside as a window manager watches for a
# hung program. The window answered only after the movie's poster was made,
# 0.8-2 s later. The bound sits far below that but well above what a loaded
# machine's scheduling adds; bench/tiles measures the figures.
# The tile is looked at in a shot of the main window alone: one of the whole
# screen holds the X server up to 0.2 s, which shows as a window that does not
# answer.
read -r wx wy < <(xwininfo -id "$wid" |
  awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}')
window_middle() {
  import -window "$wid" -crop "${tw}x${th}+$((tx - wx))+$((ty - wy))" +repage "$shot" \
    2>/dev/null || return 1
  convert "$shot" -format "%[hex:p{$((tw / 2)),$((th * 72 / 100))}]" info: | cut -c1-6
}
# The frame number a square poster shows: it is boxed in the middle of the
# tile, 129 x 129 at 52,1.
poster_frame() { "$testmedia" read "$shot" --area 52,1,129,129 2>/dev/null || true; }
# watched <frame> <what> <command...>: runs the command while the window is
# asked every 10 ms, then waits for the tile to show the poster of that frame;
# fails when the window did not answer for longer than the bound meanwhile.
watched() {
  local expected="$1" what="$2" frame=""
  shift 2
  "$windowping" "$wid" 120 10 >"$work/ping.out" &
  ping_pid=$!
  trap 'kill "$ping_pid" 2>/dev/null || true; end_session' EXIT
  sleep 0.5
  "$@"
  # Under load the poster takes a while; the window is asked all along.
  for _ in $(seq 1 300); do
    if window_middle >/dev/null; then
      frame="$(poster_frame)"
      [ "$frame" = "$expected" ] && break
    fi
    sleep 0.1
  done
  kill -TERM "$ping_pid"
  wait "$ping_pid" || fail "the window could not be asked: $(cat "$work/ping.out")"
  trap end_session EXIT
  read -r _ pings _ answered _ longest _ at <"$work/ping.out"
  echo "$what: $pings pings, $answered answered, longest wait $longest ms at $at ms"
  [ "$answered" -ge $((pings / 2)) ] || fail "$what: the window answered $answered of $pings pings"
  [ "$longest" -le 400 ] || fail "the main window did not answer for $longest ms: $what"
  [ "$frame" = "$expected" ] || fail "$what: the poster shows frame '$frame', not $expected"
}

drop_largest() {
  [ "$(drag_to_tile "$work/largest.avi")" = copy ] || fail "the tile refused the largest movie"
}
watched 45 "the largest movie dropped" drop_largest
end_drag

# A second start given the preset, as a file manager starts the program for a
# document, hands it over to the running client and ends.
open_preset() {
  local code=0
  timeout 30 "$client" "$work/wall.pnv" >"$work/second.out" 2>&1 || code=$?
  [ $code -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
}
watched 50 "a preset naming the largest movie opened" open_preset

[ ! -s "$work/dialogs.log" ] || fail "dialogs shown: $(cat "$work/dialogs.log")"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
echo "ok"
