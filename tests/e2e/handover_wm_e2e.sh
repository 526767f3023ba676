#!/usr/bin/env bash
# End to end under a window manager that prevents focus stealing (metacity,
# as a GNOME Flashback desktop runs it): the operator has gone on working in
# another program since the client last saw an event, then opens a preset
# from the desktop. The desktop launches a second start of the program with
# a startup notification id that carries the time of the operator's click;
# the second start hands the preset over and ends with 0, and the running
# client loads it, its main window becomes the active window (not merely one
# that demands attention) and the launch is ended, so that the launcher's
# busy pointer goes. The same again for a launcher whose ids hold spaces
# and quotes. Xvfb with three monitors.
#   handover_wm_e2e.sh <plenova-client> <startup_info>
set -euo pipefail
client="$1"
startup_info="$2"
. "$(dirname "$0")/client_e2e.sh"

fresh_user "$work"
touch "$PLENOVA_TEST_DIALOG_LOG"
last="$XDG_DATA_HOME/Plenova Client/LastSettings"
docs="$work/docs"
mkdir -p "$docs"
# Spanned and Mirrored, no videos: the mode shows in what the client keeps
# on quitting.
printf '2\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' >"$docs/spanned.pnv"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' >"$docs/mirrored.pnv"

wm_pid=""
watch_pid=""
cover_pid=""
end_desktop() {
  local p
  for p in "$cover_pid" "$watch_pid" "$wm_pid"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true
  done
}
trap 'end_session; end_desktop' EXIT

# The window the root names as active, as 0x... ("" when none).
active_window() {
  local value
  value="$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null || true)"
  [[ "$value" =~ (0x[0-9a-f]+) ]] && echo "${BASH_REMATCH[1]}" || true
}
hex() { printf '0x%x' "$1"; }
# wait_active <window>: status 1 unless the window becomes the active one within 10 s.
wait_active() {
  local deadline=$((SECONDS + 10))
  until [ "$(active_window)" = "$(hex "$1")" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# No session bus here: the window manager keeps its settings in memory.
GSETTINGS_BACKEND=memory metacity --sm-disable --compositor=none >"$work/wm.out" 2>&1 &
wm_pid=$!
deadline=$((SECONDS + 30))
until [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true)" == *"window id"* ]]; do
  kill -0 "$wm_pid" 2>/dev/null || fail "the window manager ended: $(cat "$work/wm.out")"
  [ $SECONDS -lt $deadline ] || fail "no window manager"
  sleep 0.05
done

start_client "$client"
"$startup_info" watch >"$work/startup.out" 2>&1 &
watch_pid=$!
for _ in $(seq 1 200); do
  grep -q '^ready$' "$work/startup.out" && break
  sleep 0.05
done
grep -q '^ready$' "$work/startup.out" || fail "the launch watcher did not start"

# The operator goes to another program with a click, and works on there.
# Toolkits tell the window manager of each key press and click in a window
# as its user time; xmessage does not, so it is told here as they would.
xmessage -geometry 900x600+500+250 "another program" &
cover_pid=$!
cover="$(shown_window '^xmessage$' 10)" || fail "no other program's window"

# open_from_cover <launcher's id before its time> <preset>: the operator
# clicks into the other program, works on, and a click there opens the
# preset; the launcher names that click's time in the id it hands on.
open_from_cover() {
  local click id code=0 stacking
  # Right of the main window, which may lie above by now.
  xdotool mousemove 1370 300 click 1
  wait_active "$cover" || fail "the click did not activate the other program: $(active_window)"
  sleep 0.5
  click="$("$startup_info" now "$cover")" || fail "no server time"
  xprop -id "$cover" -f _NET_WM_USER_TIME 32c -set _NET_WM_USER_TIME "$click"
  id="$1_TIME$click"
  DESKTOP_STARTUP_ID="$id" timeout 30 "$client" "$docs/$2" >"$work/second.out" 2>&1 || code=$?
  [ $code -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
  wait_active "$wid" ||
    fail "the main window is not the active one ($(active_window)); its state: $(xprop -id "$wid" _NET_WM_STATE)"
  stacking="$(xprop -root _NET_CLIENT_LIST_STACKING)"  # bottom first
  [[ "$stacking" == *"$(hex "$cover"),"*"$(hex "$wid")"* ]] ||
    fail "the main window stays below the other program: $stacking"
  # The value quoted, as the launcher reads it back.
  id="${id//\\/\\\\}"
  id="remove: ID=\"${id//\"/\\\"}\""
  for _ in $(seq 1 100); do
    grep -qxF "$id" "$work/startup.out" && break
    sleep 0.1
  done
  grep -qxF "$id" "$work/startup.out" || fail "the launch was not ended: $(cat "$work/startup.out")"
  [ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "a message was shown: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
}
open_from_cover "metacity-e2e/plenova-client/$$-0-$HOSTNAME" spanned.pnv
open_from_cover "a launcher's \"own\" id \\ $$" mirrored.pnv

# The arrangement it keeps on quitting is the handed-over one.
ctrl_q
[ $code -eq 0 ] || fail "the client ended with $code"
[ "$(cut -f1 "$last" | head -1)" = 1 ] || fail "LastSettings: $(cat -A "$last")"
echo "ok"
