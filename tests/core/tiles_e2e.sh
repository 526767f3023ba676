#!/usr/bin/env bash
# End to end: the real client under Xvfb with three monitors (1920x1080 at
# 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0) and a fresh user. A video
# dragged from another application onto display 1's tile becomes its video
# and the tile shows its poster (the frame at half the duration); a file of
# another type is refused by the tile; "Clear" in the tile's contextual menu,
# opened with a right-click, brings back the fill colour.
#   tiles_e2e.sh <plenova-client> <plenova-dragsource> <plenova-testmedia> [screenshot.png]
# With TILES_E2E_KEEP=DIR a failing run leaves its files (screenshot, output) in DIR.
set -euo pipefail
client="$1"
dragsource="$2"
testmedia="$3"
keep_shot="${4:-}"
. "$(dirname "$0")/../e2e/client_e2e.sh"
PLENOVA_E2E_KEEP="${TILES_E2E_KEEP:-${PLENOVA_E2E_KEEP:-}}"
fresh_user "$work"

"$testmedia" generate "$work/clip.mp4" --width 320 --height 180 --fps 30 --seconds 3 >/dev/null
echo "not a video" >"$work/notes.txt"

start_client "$client"

# Display 1's tile in screen coordinates: the window's content is at 610,340
# and the map of the 5120 x 1080 desktop puts the tile at 273,100 233 x 131.
tx=$((610 + 273)); ty=$((340 + 100)); tw=233; th=131
cx=$((tx + tw / 2)); cy=$((ty + th / 2))
shot="$work/tile.png"
middle() { tile_middle "$tx" "$ty" "$tw" "$th"; }
wait_middle() {  # wait_middle is|isnot COLOUR
  for _ in $(seq 1 50); do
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

[ ! -s "$work/dialogs.log" ] || fail "dialogs shown: $(cat "$work/dialogs.log")"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
echo "ok"
