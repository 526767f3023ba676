# Shared by the end-to-end scripts that run the real client; source it. It
# makes the scratch folder $work and the folder $shots for screen shots,
# removed at exit together with the client
# whose process id is in $client_pid and any drag source still running, and
# defines fail, fresh_user, main_window, shown_window, property_shows,
# shown_windows, visible, wait_window, new_client_window, open_menu,
# caught_up, start_client, ctrl_q, start_version_server, drag, end_drag,
# tile_middle, start_peer, stop_peer and open_server_sheet; the
# server peer of start_peer is stopped at exit too.
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.

work="$(mktemp -d)"
# Screen shots are large and taken often: in memory, where a machine whose
# disk is busy does not hold up their writing (the scratch folder when there
# is no memory file system).
shots="$(mktemp -d -p /dev/shm plenova-shots.XXXXXX 2>/dev/null || echo "$work")"
client_pid=""
version_server=""
peer_pid=""
end_session() {
  stop_peer
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null || true
  [ -n "$version_server" ] && kill "$version_server" 2>/dev/null && wait "$version_server" 2>/dev/null || true
  end_drag
  rm -rf "$work" "$shots"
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

# fresh_user_with_sound <dir>: a fresh user as above who still reaches the
# sound server of scripts/with-pulse.sh, which lives in the former folders.
fresh_user_with_sound() {
  local server="unix:$PULSE_RUNTIME_PATH/native" cookie="$HOME/.config/pulse/cookie"
  fresh_user "$1"
  export PULSE_SERVER="$server" PULSE_COOKIE="$cookie"
  pactl info >/dev/null 2>&1 || fail "no sound server at $server"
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

# shown_windows <xdotool search criteria...>: prints the ids of the shown
# windows that match, one a line, or nothing when none does. An xdotool
# that fails (no display, an X error) is tried again; one that keeps failing
# is said on stderr and printed as the id "xdotool-failed", so that a check
# that a window is gone fails instead of taking the failure for no window.
shown_windows() {
  local out status
  for _ in 1 2 3 4 5; do
    status=0
    out="$(xdotool search --onlyvisible "$@" 2>"$work/xdotool.err")" || status=$?
    # No match: status 1 and not a word.
    if [ $status -eq 0 ] || { [ $status -eq 1 ] && [ ! -s "$work/xdotool.err" ]; }; then
      [ -z "$out" ] || echo "$out"
      return 0
    fi
    sleep 0.05
  done
  echo "xdotool search $* failed ($status): $(cat "$work/xdotool.err")" >&2
  echo xdotool-failed
}
# visible <title pattern>: prints the id of a shown window whose title
# matches, or nothing (or "xdotool-failed", see shown_windows).
visible() {
  local ids
  ids="$(shown_windows --name "$1")"
  echo "${ids%%$'\n'*}"
}
# wait_window <title pattern>: prints the window's id once it shows; fails
# when the client ends first or after 10 s.
wait_window() {
  shown_window "$1" 10 && return 0
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
  fail "no window '$1' (visible: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ';'))"
}

# new_client_window <id...>: prints the id of a shown window of the client
# ($client_pid) that is none of those given (a menu that opened, say) once
# one shows; fails after 10 s.
new_client_window() {
  local id
  for _ in $(seq 1 200); do
    for id in $(shown_windows --pid "$client_pid"); do
      [ "$id" != xdotool-failed ] && [[ " $* " != *" $id "* ]] && { echo "$id"; return 0; }
    done
    sleep 0.05
  done
  fail "no new window of the client (shown: $(shown_windows --pid "$client_pid" | tr '\n' ' '))"
}

# open_menu <menus right of File>: the main window's menu bar by the keyboard
# (it must have the focus): Alt+F, then Right that many times, each menu
# waited for before the next key goes, so that none is typed ahead of its
# menu.
open_menu() {
  local shown popup
  shown="$(shown_windows --pid "$client_pid" | tr '\n' ' ')"
  xdotool key alt+f
  popup="$(new_client_window $shown)"
  for _ in $(seq 1 "$1"); do
    xdotool key Right
    popup="$(new_client_window $shown $popup)"
  done
}

# caught_up <window>: waits until the client that owns the window has
# handled every event sent to it before (a window manager's ping, which the
# toolkit answers from its event loop, in order with the other events): the
# focus given to a dialog has reached the field that takes the typing.
# Fails after 20 s.
caught_up() {
  python3 - "$1" <<'EOF' || fail "the client did not answer a ping to window $1"
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
window = int(sys.argv[1])
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
root = x.XDefaultRootWindow(d)
protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ping = x.XInternAtom(d, b"_NET_WM_PING", 0)
# The toolkit sends its answer to the root window, to those that take its
# StructureNotify or SubstructureRedirect events.
x.XSelectInput(d, root, 1 << 17)
stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = protocols
e.xclient.format = 32
e.xclient.data[0], e.xclient.data[1], e.xclient.data[2] = ping, stamp, window
x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
x.XFlush(d)
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    while x.XPending(d):
        got = Event()
        x.XNextEvent(d, ctypes.byref(got))
        m = got.xclient
        if got.type == 33 and m.message_type == protocols and m.data[0] == ping and m.data[1] == stamp:
            sys.exit(0)
    time.sleep(0.01)
sys.exit("no answer")
EOF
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
  # A former peer's output goes first: its "ready" would otherwise be taken
  # for this one's before the new output replaces it.
  rm -f "$work/peer.in" "$work/peer.out"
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

# In the open server sheet: the server's row, then Connect, until the sheet
# goes; then the presentation is waited for. Fails with what names the run.
connect_to_server() {
  for _ in $(seq 1 40); do
    xdotool mousemove $((sx + 150)) $((sy + 56)) click 1
    sleep 0.2
    xdotool mousemove $((sx + 340)) $((sy + 270)) click 1
    sleep 0.3
    [ -z "$(visible '^Select Server$')" ] && break
  done
  [ -z "$(visible '^Select Server$')" ] || fail "${1:-}no server to connect to: $(cat "$work/peer.out")"
  wait_window '^Plenova Presentation$' >/dev/null
}
