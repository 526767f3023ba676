#!/usr/bin/env bash
# End to end: the real client under Xvfb with three monitors (1920x1080 at
# 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0) and a fresh user. It shows the
# main window centred on display 0 with one tile per display where the map
# puts it, and a second start tells the operator and ends while the first
# runs on.
#   startup_e2e.sh <plenova-client> [screenshot.png]
set -euo pipefail
client="$1"
keep_shot="${2:-}"
. "$(dirname "$0")/client_e2e.sh"

fresh_user "$work"

"$client" >"$work/first.out" 2>&1 &
client_pid=$!
wid="$(main_window "$client_pid" "$work/first.out")"

# A 700 x 400 content area centred on display 0, with the menu bar and the
# toolbar above it.
info="$(xwininfo -id "$wid")"
field() { echo "$info" | sed -n "s/^ *$1: *//p"; }
chrome=$(($(field Height) - 400))
[ "$chrome" -gt 0 ] || fail "no menu bar and toolbar: $info"
[ "$(field 'Absolute upper-left X')" = 610 ] || fail "left: $info"
[ "$(field 'Absolute upper-left Y')" = $((340 - chrome)) ] || fail "top: $info"
[ "$(field Width)" = 700 ] || fail "size: $info"
[ -f "$XDG_DATA_HOME/Plenova Client/KXBF.DLL" ] || fail "no filler movie in the support folder"
[ -d "$XDG_RUNTIME_DIR/Plenova Client Temp" ] || fail "no temporary folder"

# The tiles, window coordinates (left top width height) as the map of the
# 5120 x 1080 desktop in 700 x 400 gives them. Each is checked for the
# preview's fill just inside its edges and something else just outside.
tiles=("40 100 233 131" "273 100 233 131" "505 100 155 87")
inside=""; outside=""
for t in "${tiles[@]}"; do
  read -r x y w h <<<"$t"
  mid=$((y + h / 2 + 5))
  inside+="%[hex:p{$((x + 8)),$mid}] %[hex:p{$((x + w - 8)),$((y + h - 8))}] "
  outside+="%[hex:p{$((x - 2)),$mid}] %[hex:p{$((x + w + 1)),$mid}] "
  outside+="%[hex:p{$((x + w / 2)),$((y - 2))}] %[hex:p{$((x + w / 2)),$((y + h + 1))}] "
done
shot="$work/shot.png"
ok=0
for _ in $(seq 1 40); do
  sleep 0.1
  import -window root -crop 700x400+610+340 +repage "$shot" 2>/dev/null || continue
  in="$(convert "$shot" -format "$inside" info: | tr ' ' '\n' | cut -c1-6 | sort -u | xargs)"
  out="$(convert "$shot" -format "$outside" info: | tr ' ' '\n' | cut -c1-6 | grep -c '^79ACE1$' || true)"
  if [ "$in" = "79ACE1" ] && [ "$out" = 0 ]; then ok=1; break; fi
done
[ -n "$keep_shot" ] && cp "$shot" "$keep_shot"
[ $ok = 1 ] || fail "the tiles are not where the map puts them"

# A second start: the message, then it ends; the first runs on, its
# temporary files untouched.
echo movie >"$XDG_RUNTIME_DIR/Plenova Client Temp/tmp_0"
code=0
timeout 30 "$client" >"$work/second.out" 2>&1 || code=$?
[ $code -ne 124 ] || fail "the second instance did not end"
[ "$(cat "$work/dialogs.log")" = "Only one instance of Plenova can run at a time." ] ||
  fail "second start showed: $(cat "$work/dialogs.log" 2>/dev/null)"
sleep 0.3
kill -0 "$client_pid" 2>/dev/null || fail "the first instance ended"
[ -f "$XDG_RUNTIME_DIR/Plenova Client Temp/tmp_0" ] || fail "the second start emptied the first's folder"
xdotool search --onlyvisible --name '^Plenova Client: ' >/dev/null || fail "the first window is gone"
echo "ok"
