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
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  end_drag
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -n "${TILES_E2E_KEEP:-}" ] && cp -r "$work" "$TILES_E2E_KEEP"; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PLENOVA_TEST_DIALOG_LOG="$work/dialogs.log"

"$testmedia" generate "$work/clip.mp4" --width 320 --height 180 --fps 30 --seconds 3 >/dev/null
echo "not a video" >"$work/notes.txt"

"$client" >"$work/client.out" 2>&1 &
pids+=($!)
client_pid=$!
wid=""
for _ in $(seq 1 200); do
  wid="$(xdotool search --onlyvisible --name '^Plenova Client: ' 2>/dev/null | head -1 || true)"
  [ -n "$wid" ] && break
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
  sleep 0.05
done
[ -n "$wid" ] || fail "no main window"

# Display 1's tile in screen coordinates: the window's content is at 610,340
# and the map of the 5120 x 1080 desktop puts the tile at 273,100 233 x 131.
tx=$((610 + 273)); ty=$((340 + 100)); tw=233; th=131
cx=$((tx + tw / 2)); cy=$((ty + th / 2))
shot="$work/shot.png"
# The colour in the middle of the tile, inside the overlay's bezel.
middle() {
  import -window root -crop "${tw}x${th}+${tx}+${ty}" +repage "$shot" 2>/dev/null || return 1
  convert "$shot" -format "%[hex:p{$((tw / 2)),$((th * 72 / 100))}]" info: | cut -c1-6
}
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

# The drag source stays until the tile has shown what it made of the drop:
# the tile asks the source for the dragged files after the drop, and a busy
# client may ask after the source has already reported.
end_drag() {
  [ -f "$work/drag.pid" ] && kill "$(cat "$work/drag.pid")" 2>/dev/null || true
  rm -f "$work/drag.pid"
}

# Drags what a drag source at 100,800 (display 0, below the main window)
# holds onto the tile and prints what the source reports.
drag() {
  end_drag
  local out="$work/drag$RANDOM.out"
  "$dragsource" --at 100,800 "$@" >"$out" 2>&1 &
  echo $! >"$work/drag.pid"
  local swid=""
  for _ in $(seq 1 100); do
    swid="$(xdotool search --onlyvisible --name '^plenova-dragsource$' 2>/dev/null | head -1 || true)"
    [ -n "$swid" ] && break
    sleep 0.05
  done
  [ -n "$swid" ] || fail "no drag source window"
  sleep 0.3
  xdotool mousemove 180 850 mousedown 1
  sleep 0.2
  # In steps, so that both windows see the pointer enter and move.
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((180 + (cx - 180) * step / 10)) $((850 + (cy - 850) * step / 10))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
  for _ in $(seq 1 50); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  head -1 "$out"
}

# A file of another type: refused as it enters, nothing changes.
[ "$(drag "$work/notes.txt")" = ignored ] || fail "the tile took a text file"
sleep 0.3
[ "$(middle)" = 79ACE1 ] || fail "a refused drop changed the tile"
end_drag

# The video, with the text file after it: taken; the tile shows frame 45.
[ "$(drag "$work/clip.mp4" "$work/notes.txt")" = copy ] || fail "the tile refused the video"
wait_middle isnot 79ACE1 || fail "no poster after the drop"
end_drag
frame="$("$testmedia" read "$shot")"
[ "$frame" = 45 ] || fail "the poster shows frame $frame, not 45"
[ -n "$keep_shot" ] && cp "$shot" "$keep_shot"

# The contextual menu: a right-click, then "Clear", its first item.
xdotool mousemove "$cx" "$cy" click 3
sleep 0.5
xdotool mousemove $((cx + 30)) $((cy + 12)) click 1
wait_middle is 79ACE1 || fail "Clear did not bring back the fill colour"

[ ! -s "$work/dialogs.log" ] || fail "dialogs shown: $(cat "$work/dialogs.log")"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
echo "ok"
