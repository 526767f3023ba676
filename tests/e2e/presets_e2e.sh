#!/usr/bin/env bash
# End to end: presets through the installed client. The build is installed
# into a scratch prefix and that program runs under Xvfb with three monitors
# (1920x1080 at 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0) with a fresh
# user. A preset given on the command line puts a 1920x1080 video's poster on
# every tile (Mirrored); closing the window writes "LastSettings"; the next
# start shows the same arrangement; a Spanned preset shows each tile's slice
# of the poster; a file that is no preset is reported and changes nothing.
#   presets_e2e.sh <cmake> <build dir> [screenshot folder]
set -euo pipefail
cmake_command="$1"
build="$(cd "$2" && pwd)"
keep_shots="${3:-}"
. "$(dirname "$0")/client_e2e.sh"
fail() {
  echo "FAIL: $*" >&2
  [ -n "$keep_shots" ] && cp "$work"/*.png "$keep_shots"/ 2>/dev/null
  exit 1
}

# The installed layout: the program on the path, its bundle with the
# resources, the desktop entry and the preset type.
prefix="$work/prefix"
"$cmake_command" --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 ||
  fail "install: $(cat "$work/install.out")"
client="$prefix/bin/plenova-client"
[ -x "$client" ] || fail "no program on the path"
[ -f "$prefix/lib/plenova-client/Resources/KXBF.DLL" ] || fail "no resources in the bundle"
desktop="$prefix/share/applications/plenova-client.desktop"
grep -qxF "Exec=$prefix/bin/plenova-client %F" "$desktop" || fail "desktop entry: $(grep '^Exec' "$desktop")"
grep -qx 'MimeType=application/pnv;' "$desktop" || fail "desktop entry: MimeType"
grep -qx 'Icon=plenova-client' "$desktop" || fail "desktop entry: Icon"
[ -f "$prefix/share/icons/hicolor/64x64/apps/plenova-client.png" ] || fail "no icon"
xmllint --noout "$prefix/share/mime/packages/plenova-client.xml" || fail "mime XML"
grep -qx 'application/pnv:\*.pnv' <(cut -d: -f2- "$prefix/share/mime/globs2") ||
  fail "*.pnv is not application/pnv in the installed mime database"

fresh_user "$work"
touch "$PLENOVA_TEST_DIALOG_LOG"
last="$XDG_DATA_HOME/Plenova Client/LastSettings"

media="$build/bin/plenova-testmedia"
video="$work/media/wall clip.mp4"  # a blank in the path on purpose
mkdir -p "$work/media"
"$media" generate "$video" --width 1920 --height 1080 --seconds 2 || fail "no test video"
# The poster is the frame at half the duration: frame 30 of 2 s at 30 fps.
poster=30

cd "$work"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60\n%s\tTRUE\nNIL\tTRUE\nNIL\tFALSE\n' "$video" >mirrored.pnv
printf '2\tTRUE\t0\t0\t0\t0\tFALSE\t60\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$video" >spanned.pnv
printf 'not a preset\n' >notes.pnv

start() { start_client "$client" "$@"; }

# Closes the main window as the window manager's close button does: the
# WM_DELETE_WINDOW message of the ICCCM.
close_window() {
  python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
e = ClientMessage()
e.type = 33  # ClientMessage
e.window = int(sys.argv[1])
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
EOF
}

# Closes the window and waits for the program to end by itself.
quit_client() {
  close_window "$wid"
  local code=0
  for _ in $(seq 1 200); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$client_pid" 2>/dev/null && fail "closing the window did not end the program"
  wait "$client_pid" || code=$?
  client_pid=""
  [ $code = 0 ] || fail "the program ended with $code: $(cat "$work/client.out")"
}

# The window's content is centred on display 0 at 610,340 (700 x 400); the
# tiles' canvases (inside each tile's one-pixel margin), window coordinates,
# as the map of the 5120 x 1080 desktop puts them.
tile_area=("41,101,231,129" "274,101,231,129" "506,101,153,85")
shoot() {
  import -window root -crop 700x400+610+340 +repage "$work/$1.png" 2>/dev/null
}
frame_in() { "$media" read "$work/$1.png" --area "$2" 2>/dev/null || echo -2; }
is_black() {  # name x y
  local rgb
  rgb="$(convert "$work/$1.png" -format "%[fx:int(255*max(max(p{$2,$3}.r,p{$2,$3}.g),p{$2,$3}.b))]" info:)"
  [ "$rgb" -lt 40 ]
}

# Mirrored: every tile shows the whole poster.
mirrored_on_all_tiles() {
  local name="$1" got=""
  for _ in $(seq 1 60); do
    sleep 0.1
    shoot "$name" || continue
    got="$(frame_in "$name" "${tile_area[0]}") $(frame_in "$name" "${tile_area[1]}") $(frame_in "$name" "${tile_area[2]}")"
    [ "$got" = "$poster $poster $poster" ] && return 0
  done
  fail "$name: the tiles show frames '$got', not the poster $poster on each"
}

# 1. A preset on the command line (a relative path, as typed in a shell).
start mirrored.pnv
property_shows "$wid" _NET_WM_ICON 'Icon (64 x 64)' || fail "the window has no product icon"
mirrored_on_all_tiles first-start
[ ! -s dialogs.log ] || fail "first start showed: $(cat dialogs.log)"
[ ! -e "$last" ] || fail "LastSettings written before the close"
quit_client
expected="$(printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60.0\n%s\tTRUE\nNIL\tTRUE\nNIL\tFALSE\n' "$video")"
[ "$(cat "$last")" = "$expected" ] || fail "LastSettings: $(cat -A "$last")"

# 2. The next start, without a preset, shows the same arrangement.
start
mirrored_on_all_tiles second-start
[ ! -s dialogs.log ] || fail "second start showed: $(cat dialogs.log)"
quit_client
[ "$(cat "$last")" = "$expected" ] || fail "LastSettings after the second run: $(cat -A "$last")"

# 3. Spanned, then a file that is no preset: it is reported, the Spanned
# arrangement stays. The poster (16:9) is centred in the 5120 x 1080 desktop
# box: 1600 to 3520 in desktop pixels, so display 0 shows black with the
# poster's left sixth at its right, display 1 the rest with black at its
# right, display 2 only black. Read across the two tiles, the poster's code
# is whole only when each tile shows its own slice.
start spanned.pnv notes.pnv
got=""
for _ in $(seq 1 60); do
  sleep 0.1
  shoot spanned || continue
  got="$(frame_in spanned 234,101,232,129)"
  [ "$got" = "$poster" ] && break
done
[ "$got" = "$poster" ] || fail "spanned: the poster across tiles 0 and 1 reads '$got'"
is_black spanned 100 190 || fail "spanned: display 0's left part is not black"
is_black spanned 490 190 || fail "spanned: display 1's right end is not black"
is_black spanned 600 170 || fail "spanned: display 2 is not black"
[ "$(frame_in spanned "${tile_area[1]}")" != "$poster" ] || fail "spanned: display 1 shows the whole poster"
[ "$(cat dialogs.log)" = "Error opening the preset file." ] ||
  fail "the file that is no preset showed: $(cat dialogs.log)"
quit_client
[ "$(head -1 "$last")" = "$(printf '2\tTRUE\t0\t0\t0\t0\tFALSE\t60.0')" ] ||
  fail "LastSettings after Spanned: $(cat -A "$last")"

# 4. The toolkit's own save dialog, without the test seam: a name with a dot
# in it, typed as the operator types it, is saved as a preset, with the
# type's extension.
unset PLENOVA_TEST_DIALOG_LOG
mkdir -p "$HOME/Documents"
start
xdotool windowfocus --sync "$wid"
xdotool key ctrl+s
dialog="$(wait_window '^Save Preset$')"
xdotool windowfocus --sync "$dialog"
caught_up "$dialog"
# The file name field has the focus, with the suggested name in it.
xdotool key ctrl+a
xdotool type --delay 20 "Lobby v1.2"
caught_up "$dialog"
xdotool key Return
saved=""
for _ in $(seq 1 100); do
  saved="$(cd "$HOME/Documents" && ls)"
  [ -n "$saved" ] && break
  sleep 0.05
done
[ "$saved" = "Lobby v1.2.pnv" ] || fail "saved as '$saved', not 'Lobby v1.2.pnv'"
[ -z "$(visible '^Save Preset$')" ] || fail "the save dialog stays open"
[ "$(head -1 "$HOME/Documents/Lobby v1.2.pnv" | cut -f1)" = 2 ] ||
  fail "the saved preset: $(cat -A "$HOME/Documents/Lobby v1.2.pnv")"
quit_client
[ -n "$keep_shots" ] && cp "$work"/*.png "$keep_shots"/
echo "ok"
