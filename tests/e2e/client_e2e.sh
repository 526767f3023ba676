# Shared by the end-to-end scripts that run the real client; source it. It
# makes the scratch folder $work, removed at exit together with the client
# whose process id is in $client_pid and any drag source still running, and
# defines fail, fresh_user, main_window, shown_window, property_shows,
# visible, wait_window, start_client, ctrl_q, start_version_server, drag,
# end_drag, tile_middle, start_peer, stop_peer and open_server_sheet; the
# server peer of start_peer is stopped at exit too.
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.

work="$(mktemp -d)"
client_pid=""
version_server=""
peer_pid=""
end_session() {
  stop_peer
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null || true
  [ -n "$version_server" ] && kill "$version_server" 2>/dev/null && wait "$version_server" 2>/dev/null || true
  end_drag
  rm -rf "$work"
}
trap end_session EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${PLENOVA_E2E_KEEP:-}" ] && cp -r "$work" "$PLENOVA_E2E_KEEP"
  exit 1
}

# fresh_user <folder>: a user with nothing yet, whose folders lie below
# <folder>, with a private runtime folder; dialogs are answered at once and
# logged to <folder>/dialogs.log.
fresh_user() {
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_RUNTIME_DIR="$1/run"
  export XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PLENOVA_TEST_DIALOG_LOG="$1/dialogs.log"
}

# main_window <pid> <output file>: prints the id of the client's main window
# once it shows; fails when the client ends first or after 10 s.
main_window() {
  local wid
  for _ in $(seq 1 200); do
    wid="$(xdotool search --onlyvisible --name '^Plenova Client: ' 2>/dev/null | head -1 || true)"
    if [ -n "$wid" ]; then echo "$wid"; return; fi
    kill -0 "$1" 2>/dev/null || fail "the client ended: $(cat "$2")"
    sleep 0.05
  done
  fail "no main window"
}

# shown_window <title pattern> [seconds]: prints the id of a window whose
# title matches once one shows; fails (status 1) after 5 s or the seconds given.
shown_window() {
  local id deadline=$((SECONDS + ${2:-5}))
  while :; do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# property_shows <window> <property> <text> [seconds]: waits until the
# window's property, as xprop prints it, contains text; status 1 after 5 s or
# the seconds given. The output is taken whole before it is searched: a grep
# -q that ends at its first match leaves xprop to die of SIGPIPE, which
# pipefail reports as a failure.
property_shows() {
  local value deadline=$((SECONDS + ${4:-5}))
  while :; do
    value="$(xprop -id "$1" "$2" 2>/dev/null || true)"
    [[ "$value" == *"$3"* ]] && return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# visible <title pattern>: prints the id of a shown window whose title
# matches, or nothing.
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
# wait_window <title pattern>: prints the window's id once it shows; fails
# when the client ends first or after 10 s.
wait_window() {
  shown_window "$1" 10 && return 0
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
  fail "no window '$1' (visible: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ';'))"
}

# start_client <program> [argument...]: starts the client, its output added
# to $work/client.out; sets client_pid and, once it shows, wid to its main
# window.
start_client() {
  "$@" >>"$work/client.out" 2>&1 &
  client_pid=$!
  wid="$(main_window "$client_pid" "$work/client.out")"
}

# ctrl_q [window]: Ctrl+Q to the window (the main window $wid when none is
# named); fails unless the client then ends by itself within 10 s; sets code
# to its exit code.
ctrl_q() {
  # No window manager: the keyboard goes to the window under focus.
  xdotool windowfocus --sync "${1:-$wid}"
  xdotool key ctrl+q
  for _ in $(seq 1 200); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$client_pid" 2>/dev/null && fail "Ctrl+Q did not quit"
  code=0
  wait "$client_pid" || code=$?
  client_pid=""
}

# start_version_server answer|held|silent: a version server on loopback (see
# version_server.py), stopped at exit; its port is in $work/port.
start_version_server() {
  rm -f "$work/port"
  python3 "$(dirname "${BASH_SOURCE[0]}")/version_server.py" "$work" "$1" &
  version_server=$!
  # Python alone may take seconds to start on a loaded machine.
  local deadline=$((SECONDS + 30))
  until [ -s "$work/port" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
  [ -s "$work/port" ] || fail "no version server"
}

# A drag source stays until the next drag or end_drag: the client asks it for
# the dragged files after the drop, and a busy client may ask after the
# source has already reported.
end_drag() {
  [ -f "$work/drag.pid" ] && kill "$(cat "$work/drag.pid")" 2>/dev/null || true
  rm -f "$work/drag.pid"
}

# drag <drag source program> <x> <y> <file>...: drags the files from a drag
# source window at 100,800 (display 0, below the main window) to the screen
# point x,y with the mouse, as another application's window would be used;
# prints what the source reports ("copy" when the drop was taken, "ignored"
# when refused).
drag() {
  local program="$1" x="$2" y="$3"
  shift 3
  end_drag
  local out="$work/drag$RANDOM.out"
  "$program" --at 100,800 "$@" >"$out" 2>&1 &
  echo $! >"$work/drag.pid"
  shown_window '^plenova-dragsource$' >/dev/null || fail "no drag source window"
  sleep 0.3
  xdotool mousemove 180 850 mousedown 1
  sleep 0.2
  # In steps, so that both windows see the pointer enter and move.
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((180 + (x - 180) * step / 10)) $((850 + (y - 850) * step / 10))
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

# tile_middle <x> <y> <width> <height>: the colour (RRGGBB) in the middle of
# the tile at that place of the screen, inside the overlay's bezel; the
# tile's shot stays in $work/tile.png.
tile_middle() {
  import -window root -crop "${3}x${4}+${1}+${2}" +repage "$work/tile.png" 2>/dev/null || return 1
  convert "$work/tile.png" -format "%[hex:p{$(($3 / 2)),$(($4 * 72 / 100))}]" info: | cut -c1-6
}

# start_peer <peer.py> <name> [loop seconds]: the server peer on 127.0.0.2,
# another loopback address of the namespace, answering as <name> with a loop
# of 10 s unless told; its output goes to $work/peer.out and its standard
# input stays open (its end does not end the peer). Sets peer_pid; the caller
# stops it.
start_peer() {
  rm -f "$work/peer.in"
  mkfifo "$work/peer.in"
  python3 "$1" --name "$2" --loop "${3:-10}" --bind 127.0.0.2 <"$work/peer.in" >"$work/peer.out" 2>&1 &
  peer_pid=$!
  exec 3>"$work/peer.in"
  # Python alone may take seconds to start on a loaded machine.
  local deadline=$((SECONDS + 30))
  until grep -q '^ready' "$work/peer.out" || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
  grep -q '^ready' "$work/peer.out" || fail "the peer did not start: $(cat "$work/peer.out")"
}

# stop_peer: stops the peer of start_peer, also one stopped with SIGSTOP, and
# closes its standard input.
stop_peer() {
  if [ -n "$peer_pid" ]; then
    kill -CONT "$peer_pid" 2>/dev/null || true
    kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null || true
  fi
  peer_pid=""
  { exec 3>&-; } 2>/dev/null || true
}

# open_server_sheet: Start Client, the toolbar's last button at the right end
# of the main window $wid just above its content; sets sheet to the selection
# sheet and sx, sy to its screen place.
open_server_sheet() {
  local info height
  info="$(xwininfo -id "$wid")"
  sx=$(echo "$info" | sed -n 's/^ *Absolute upper-left X: *//p')
  sy=$(echo "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')
  height=$(echo "$info" | sed -n 's/^ *Height: *//p')
  xdotool mousemove $((sx + 670)) $((sy + height - 400 - 20)) click 1
  sheet="$(wait_window '^Select Server$')"
  info="$(xwininfo -id "$sheet")"
  sx=$(echo "$info" | sed -n 's/^ *Absolute upper-left X: *//p')
  sy=$(echo "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')
}
