#!/usr/bin/env bash
# End to end: the installed desktop entry starts the installed program by its
# own path. The build is installed into ~/.local of a fresh user, as the
# README suggests, whose bin folder is not on PATH; the preset type and the
# entry are registered in that user's data and configuration folders (the
# install step builds the type database, xdg-mime makes the entry the
# default for presets). Then `xdg-open x.pnv` (the desktop's way of opening a
# file) starts the client, which loads the preset: its Spanned mode is what
# "LastSettings" holds after Ctrl+Q. A second prefix with blanks and a dollar
# sign in its path gives an entry that the desktop entry validator takes and
# that GIO's launcher, which reads quoted arguments as the specification
# says, starts with a preset.
#   desktop_entry_e2e.sh <cmake> <build dir>
set -euo pipefail
cmake_command="$1"
build="$(cd "$2" && pwd)"
. "$(dirname "$0")/client_e2e.sh"
fresh_user "$work"
unset PLENOVA_TEST_DIALOG_LOG  # no dialog is expected; one would show and fail below
prefix="$HOME/.local"
export XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS=/usr/share
last="$XDG_DATA_HOME/Plenova Client/LastSettings"

install_into() {
  "$cmake_command" --install "$build" --prefix "$1" >"$work/install.out" 2>&1 ||
    fail "install into $1: $(cat "$work/install.out")"
}
install_into "$prefix"
entry="$prefix/share/applications/plenova-client.desktop"
xdg-mime default plenova-client.desktop application/pnv
printf '2\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' >"$work/x.pnv"
[ "$(xdg-mime query filetype "$work/x.pnv")" = application/pnv ] ||
  fail "x.pnv is $(xdg-mime query filetype "$work/x.pnv")"
[ "$(xdg-mime query default application/pnv)" = plenova-client.desktop ] ||
  fail "presets open with '$(xdg-mime query default application/pnv)'"
PATH="$(echo "$PATH" | tr ':' '\n' | grep -vx "$prefix/bin" | paste -sd:)"
! command -v plenova-client >/dev/null || fail "plenova-client is on PATH: $(command -v plenova-client)"

# xdg-open runs the program and ends when it ends.
start_client xdg-open "$work/x.pnv"
ctrl_q
[ $code -eq 0 ] || fail "xdg-open ended with $code: $(cat "$work/client.out")"
[ "$(head -1 "$last" 2>/dev/null | cut -f1)" = 2 ] || fail "x.pnv was not loaded: $(cat -A "$last" 2>&1)"
grep -qx "Exec=$prefix/bin/plenova-client %F" "$entry" || fail "entry: $(grep '^Exec' "$entry")"
desktop-file-validate "$entry" || fail "the entry is not valid"

# A prefix whose path needs quoting in the entry.
odd="$work/my prefix \$x"
install_into "$odd"
odd_entry="$odd/share/applications/plenova-client.desktop"
desktop-file-validate "$odd_entry" || fail "the entry under '$odd' is not valid"
grep -qxF "Exec=\"$work/my prefix \\\\\$x/bin/plenova-client\" %F" "$odd_entry" ||
  fail "entry under '$odd': $(grep '^Exec' "$odd_entry")"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' >"$work/y.pnv"
gio launch "$odd_entry" "$work/y.pnv" >>"$work/client.out" 2>&1 || fail "gio launch: $(cat "$work/client.out")"
wid="$(wait_window '^Plenova Client: ')"
client_pid="$(xdotool getwindowpid "$wid")"
[ "$(readlink "/proc/$client_pid/exe")" = "$odd/lib/plenova-client/bin/plenova-client" ] ||
  fail "started $(readlink "/proc/$client_pid/exe")"
# Not a child of this shell: Ctrl+Q, then the process must go.
xdotool windowfocus --sync "$wid"
xdotool key ctrl+q
for _ in $(seq 1 200); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$client_pid" 2>/dev/null && fail "Ctrl+Q did not quit"
client_pid=""
[ "$(head -1 "$last" 2>/dev/null | cut -f1)" = 1 ] || fail "y.pnv was not loaded: $(cat -A "$last" 2>&1)"
echo "ok"
