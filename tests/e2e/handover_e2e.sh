#!/usr/bin/env bash
# End to end: a preset opened while the client runs, as a file manager opens
# it (a second start of the program naming the file, here by a path relative
# to the second start's own folder), is loaded by the running client, whose
# main window comes to the front, and the second start ends with code 0
# without showing anything. A second start without documents still reports
# the running instance, and so does one whose documents no running instance
# takes, also when the running client was stopped for longer than the second
# start waits: then it does not open them when it goes on. Documents that
# cannot be opened (missing, or named in bytes the locale's encoding cannot
# carry) say so, on the command line and handed over. Xvfb with three
# monitors (1920x1080 at 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0).
#   handover_e2e.sh <plenova-client> <plenova-testmedia>
set -euo pipefail
client="$1"
media="$2"
. "$(dirname "$0")/client_e2e.sh"

fresh_user "$work"
touch "$PLENOVA_TEST_DIALOG_LOG"
last="$XDG_DATA_HOME/Plenova Client/LastSettings"
second_instance="Only one instance of Plenova can run at a time."
cannot_open="Error opening the preset file."

docs="$work/docs"
mkdir -p "$docs"
video="$docs/wall clip.mp4"
"$media" generate "$video" --width 1920 --height 1080 --seconds 2 || fail "no test video"
poster=30  # the frame at half the duration: frame 30 of 2 s at 30 fps
printf '2\tFALSE\t0\t0\t0\t0\tFALSE\t60\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$video" \
  >"$docs/spanned.pnv"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60\n%s\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' "$video" \
  >"$docs/mirrored.pnv"
echo "not a preset" >"$docs/bad.pnv"
# A preset whose name is Latin-1, not UTF-8.
latin1="$docs/caf"$'\xe9'".pnv"
cp "$docs/mirrored.pnv" "$latin1"

# The window's content is centred on display 0 at 610,340 (700 x 400). In
# Spanned the poster is centred in the 5120 x 1080 desktop, so tiles 0 and 1
# each show a slice of it, and read across both tiles (window area
# 234,101,232,129) its frame code is whole only then; in Mirrored each tile
# shows the whole poster and that area holds no code.
spanned_code() {
  import -window root -crop 700x400+610+340 +repage "$work/shot.png" 2>/dev/null || return 0
  "$media" read "$work/shot.png" --area 234,101,232,129 2>/dev/null || echo -2
}

# second_start <argument...>: starts the program again from the documents
# folder; sets code to its exit code.
second_start() {
  code=0
  (cd "$docs" && exec timeout 30 "$client" "$@") >"$work/second.out" 2>&1 || code=$?
  [ $code -ne 124 ] || fail "the second start did not end"
}

# messages <n> <text>: the dialog log holds n lines, each the text, within
# 10 s; then it is emptied.
messages() {
  local expected
  expected="$(for _ in $(seq 1 "$1"); do echo "$2"; done)"
  for _ in $(seq 1 100); do
    [ "$(cat "$PLENOVA_TEST_DIALOG_LOG")" = "$expected" ] && break
    sleep 0.1
  done
  [ "$(cat "$PLENOVA_TEST_DIALOG_LOG")" = "$expected" ] ||
    fail "expected $1 x '$2', the messages were: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
  : >"$PLENOVA_TEST_DIALOG_LOG"
}

# 0. Documents on the command line that cannot be opened say so, and the
# client runs on.
start_client "$client" "$docs/missing.pnv" "$latin1"
messages 2 "$cannot_open"

# 1. A document: the running client loads it, the second start ends quietly,
# and the main window comes out from under the window that covered it and
# takes the keyboard.
xmessage -geometry 900x600+500+250 "covers the main window" &
cover_pid=$!
cover="$(shown_window '^xmessage$')" || fail "no covering window"
xdotool windowfocus --sync "$cover"
# Topmost first.
stacking() { xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tr '\n' ' '; }
above() { # above <window> <other>: window lies above other
  local order
  order="$(stacking)"
  order="${order%%$(printf '0x%x' "$2")*}"
  [[ "$order" == *"$(printf '0x%x' "$1") "* ]]
}
above "$cover" "$wid" || fail "the main window was not covered: $(stacking)"
second_start spanned.pnv
[ $code -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.out")"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "a message was shown: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
for _ in $(seq 1 100); do
  above "$wid" "$cover" && [ "$(xdotool getwindowfocus)" = "$wid" ] && break
  sleep 0.1
done
above "$wid" "$cover" || fail "the main window stays covered: $(stacking)"
[ "$(xdotool getwindowfocus)" = "$wid" ] || fail "the focus stays on $(xdotool getwindowfocus)"
kill "$cover_pid"
got=""
for _ in $(seq 1 100); do
  got="$(spanned_code)"
  [ "$got" = "$poster" ] && break
  sleep 0.1
done
[ "$got" = "$poster" ] || fail "the running client does not show the Spanned preset (code '$got')"
kill -0 "$client_pid" 2>/dev/null || fail "the running client ended"
[ "$(xdotool search --onlyvisible --name '^Plenova Client: ' | wc -l)" = 1 ] ||
  fail "more than one main window"

# Documents handed over that cannot be opened say so in the running client;
# the second start took them there and ends quietly.
second_start missing.pnv "$latin1"
[ $code -eq 0 ] || fail "the second start with unopenable documents ended with $code"
messages 2 "$cannot_open"

# 2. A running client that is stopped for longer than a second start waits:
# the second start reports the running instance, and the client, once it
# goes on, does not open the document (it would say it cannot). It then
# takes the next hand-over as usual, and one that comes while it is stopped
# for a shorter time.
kill -STOP "$client_pid"
started=$SECONDS
second_start bad.pnv
kill -CONT "$client_pid"
[ $code -eq 1 ] || fail "the second start to a stopped client ended with $code"
[ $((SECONDS - started)) -ge 4 ] || fail "the second start gave up after $((SECONDS - started)) s"
messages 1 "$second_instance"
second_start mirrored.pnv
[ $code -eq 0 ] || fail "the hand-over after the client went on ended with $code"
for _ in $(seq 1 100); do
  [ "$(spanned_code)" != "$poster" ] && break
  sleep 0.1
done
[ "$(spanned_code)" != "$poster" ] || fail "the client did not open the document handed over"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] ||
  fail "the client opened what it did not take: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
# A client stopped for less time than the second start waits takes the
# document once it goes on, and the second start ends quietly.
kill -STOP "$client_pid"
(cd "$docs" && exec timeout 30 "$client" spanned.pnv) >"$work/second.out" 2>&1 &
second=$!
sleep 1.5
kill -CONT "$client_pid"
code=0
wait $second || code=$?
[ $code -eq 0 ] || fail "the second start to a client stopped for 1.5 s ended with $code"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "messages: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
for _ in $(seq 1 100); do
  [ "$(spanned_code)" = "$poster" ] && break
  sleep 0.1
done
[ "$(spanned_code)" = "$poster" ] || fail "the client did not go back to Spanned"

# 3. No document: the running instance is reported, as always.
second_start
[ $code -eq 1 ] || fail "the second start without a document ended with $code"
[ "$(cat "$PLENOVA_TEST_DIALOG_LOG")" = "$second_instance" ] ||
  fail "the second start without a document showed: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
: >"$PLENOVA_TEST_DIALOG_LOG"

# 4. A running instance that takes no documents (its socket is gone): after
# a few seconds the second start reports it, and the document stays unopened.
rm "$XDG_RUNTIME_DIR/Plenova Documents" || fail "no socket beside the lock"
second_start mirrored.pnv
[ $code -eq 1 ] || fail "the second start to a deaf instance ended with $code"
[ "$(cat "$PLENOVA_TEST_DIALOG_LOG")" = "$second_instance" ] ||
  fail "the second start to a deaf instance showed: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
[ "$(spanned_code)" = "$poster" ] || fail "the running client left Spanned"

# The arrangement it keeps on quitting is the handed-over one.
ctrl_q
[ $code -eq 0 ] || fail "the client ended with $code"
[ "$(cut -f1 "$last" | head -1)" = 2 ] || fail "LastSettings: $(cat -A "$last")"
echo "ok"
