#!/usr/bin/env bash
# End to end: the real client on a desktop whose primary display does not lie
# at the window system's origin, as X11 allows: a 1280x720 display at 0,0 and
# the primary 1920x1080 at 1280,0. The main window opens centred on the
# primary display (display 0), with its option bar on it, and the display map
# shows display 1 to the left of display 0.
#   primary_off_origin_e2e.sh <plenova-client>
# Run it under with-xvfb.sh with PLENOVA_XVFB_MONITORS="1920x1080+1280+0 1280x720+0+0".
set -euo pipefail
client="$1"
. "$(dirname "$0")/client_e2e.sh"

primary="$(xrandr --listmonitors | sed -n 's/^ *[0-9]*: \*[^ ]* \([0-9]*\)\/[0-9]*x\([0-9]*\)\/[0-9]*+\([0-9]*\)+\([0-9]*\).*/\1 \2 \3 \4/p')"
[ "$primary" = "1920 1080 1280 0" ] || fail "not the layout of this test: $(xrandr --listmonitors)"

fresh_user "$work"

"$client" >"$work/out" 2>&1 &
client_pid=$!
wid="$(main_window "$client_pid" "$work/out")"

# The content centred on the primary display: 1280 + 610, 340, and wholly on
# it (the option bar is its bottom 70 pixels); the menu bar and the toolbar
# sit above it.
info="$(xwininfo -id "$wid")"
field() { echo "$info" | sed -n "s/^ *$1: *//p"; }
chrome=$(($(field Height) - 400))
left="$(field 'Absolute upper-left X')"; top=$(($(field 'Absolute upper-left Y') + chrome))
[ "$left $top $(field Width)" = "1890 340 700" ] && [ "$chrome" -gt 0 ] ||
  fail "the main window is not centred on the primary display: $info"

# The map of the 3200 x 1080 desktop in 700 x 400, window coordinates (left
# top width height): display 0, then display 1 on its left. Each tile shows
# its light preview just inside its edges, and the dark background or frame
# lies just outside them (red below 0x40; the preview's is above 0x60).
tiles=("288 61 372 209" "40 61 248 140")
inside=""; outside=""
for t in "${tiles[@]}"; do
  read -r x y w h <<<"$t"
  inside+="%[hex:p{$((x + 8)),$((y + 8))}] %[hex:p{$((x + w - 8)),$((y + h - 8))}] "
  outside+="%[hex:p{$((x - 2)),$((y + h / 2))}] %[hex:p{$((x + w + 1)),$((y + h / 2))}] "
  outside+="%[hex:p{$((x + w / 2)),$((y - 2))}] %[hex:p{$((x + w / 2)),$((y + h + 1))}] "
done
# How many samples of a format have a red value in [low, high).
count_red() {
  local n=0 hex red
  for hex in $(convert "$shot" -format "$1" info:); do
    red=$((0x${hex:0:2}))
    if ((red >= $2 && red < $3)); then n=$((n + 1)); fi
  done
  echo $n
}
shot="$work/shot.png"
ok=0
for _ in $(seq 1 40); do
  sleep 0.1
  import -window root -crop "700x400+$left+$top" +repage "$shot" 2>/dev/null || continue
  dark_inside="$(count_red "$inside" 0 0x60)"
  light_outside="$(count_red "$outside" 0x40 0x100)"
  if [ "$dark_inside" = 0 ] && [ "$light_outside" = 0 ]; then ok=1; break; fi
done
[ $ok = 1 ] || fail "the tiles are not where the map puts them"
[ ! -s "$work/dialogs.log" ] || fail "a message: $(cat "$work/dialogs.log")"
echo "ok"
