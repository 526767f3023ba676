#!/usr/bin/env bash
# End to end: hostile reference movies dropped from another application onto
# display 1's tile of the real client (under Xvfb, three monitors, a fresh
# user). Any file can be a reference movie, so reading one costs bounded work:
#  - four files a level over eight levels, each naming all four below, is past
#    the load bounds: the client says at once that it cannot read video data,
#    as for any unreadable movie;
#  - a file naming itself under four spellings of its path is read once: the
#    tile shows its poster (frame 51 of the clip) at once.
# Read naively, each of them takes over a minute, with the window frozen.
#   reference_drop_e2e.sh <plenova-client> <plenova-dragsource> <plenova-testmedia>
set -euo pipefail
client="$1"
dragsource="$2"
testmedia="$3"
. "$(dirname "$0")/../../e2e/client_e2e.sh"
fresh_user "$work"
mkdir -p "$work/d"

clip="$work/clip.mp4"
"$testmedia" generate "$clip" --width 320 --height 180 --fps 30 --seconds 3 >/dev/null
head="PLENOVA-REFERENCE-MOVIE 1"
seconds=3
for level in 0 1 2 3 4 5 6 7; do
  for j in 0 1 2 3; do
    {
      echo "$head"
      echo "track vide 320 180 30"
      for s in 0 1 2 3; do
        if [ $level = 0 ]; then source="$clip"; else source="$work/fan$((level - 1))_$s.mov"; fi
        echo "segment 1 0 $seconds $source"
      done
      echo "end"
    } >"$work/fan${level}_$j.mov"
  done
  seconds=$((seconds * 4))
done
deep="$work/fan7_3.mov"
self="$work/d/self.mov"
printf '%s\n' "$head" "track vide 320 180 30" "segment 1 0 3 $clip" \
  "segment 1 0 0.1 self.mov" "segment 1 0 0.1 ./self.mov" "segment 1 0 0.1 $work/d//self.mov" \
  "segment 1 0 0.1 $work/d/../d/self.mov" "end" >"$self"

start_client "$client"

# Display 1's tile in screen coordinates (the window's content at 610,340,
# the tile at 273,100, 233 x 131), and the colour in its middle.
tx=883; ty=440; tw=233; th=131
cx=$((tx + tw / 2)); cy=$((ty + th / 2))
shot="$work/tile.png"
middle() { tile_middle "$tx" "$ty" "$tw" "$th"; }
# Drags a file from a drag source onto the tile; prints what the source
# reports.
drop() { drag "$dragsource" "$cx" "$cy" "$1"; }

[ "$(drop "$deep")" = copy ] || fail "the tile refused the drop of a .mov file"
for _ in $(seq 1 30); do
  grep -q "Unable to read video data." "$work/dialogs.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "Unable to read video data." "$work/dialogs.log" 2>/dev/null ||
  fail "no refusal within 3 s of dropping a file past the load bounds"
[ "$(middle)" = 79ACE1 ] || fail "the refused file changed the tile"

[ "$(drop "$self")" = copy ] || fail "the tile refused the drop of the self-naming file"
frame=""
for _ in $(seq 1 30); do
  if [ "$(middle || true)" != 79ACE1 ]; then
    frame="$("$testmedia" read "$shot")"
    [ "$frame" = 51 ] && break
  fi
  sleep 0.1
done
[ "$frame" = 51 ] || fail "no poster of frame 51 within 3 s (frame '$frame')"
[ "$(grep -c . "$work/dialogs.log")" = 1 ] || fail "dialogs shown: $(cat "$work/dialogs.log")"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
echo "ok"
