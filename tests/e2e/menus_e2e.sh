#!/usr/bin/env bash
# End to end: the real client under Xvfb inside a private network with a
# version server on loopback.
# 1. The server reports a newer version: the offer is shown at start-up and
#    its "Download..." (the dialog seam's default answer) opens the configured
#    home page in the browser and ends the program normally.
# 2. The server reports an older one: no offer; the toolbar's Start Client,
#    clicked with the mouse, opens the server selection sheet; its Cancel
#    closes it; Ctrl+Q quits.
# 3. No browser: the desktop's opener fails. "Download..." names the home
#    page's address in a message and the program keeps running; a Help item
#    named from the keyboard does the same for its page.
#   menus_e2e.sh <plenova-client>
set -euo pipefail
client="$1"
. "$(dirname "$0")/client_e2e.sh"
fresh_user "$work"
mkdir -p "$XDG_DATA_HOME/Plenova Client"
# The browser that xdg-open starts: it only notes the address.
cat >"$work/browser.sh" <<EOS
#!/bin/sh
echo "\$1" >>"$work/browser.log"
EOS
chmod +x "$work/browser.sh"
export BROWSER="$work/browser.sh"

# The version server: answers every POST with the body in $work/answer and
# keeps the request's bytes.
echo 999 >"$work/answer"
start_version_server answer
cat >"$XDG_DATA_HOME/Plenova Client/settings.ini" <<EOS
[update]
server=127.0.0.1:$(cat "$work/port")
[web]
homepage=https://home.example.test/plenova
EOS

# 1. The offer, then "Download...".
code=0
timeout 60 "$client" >"$work/first.out" 2>&1 || code=$?
[ $code -eq 0 ] || fail "the download did not end the program normally ($code): $(cat "$work/first.out")"
grep -qx "A newer version of Plenova is available." "$work/dialogs.log" ||
  fail "no offer: $(cat "$work/dialogs.log" 2>/dev/null)"
# The browser is started on its own; it may note the address a little later.
for _ in $(seq 1 100); do [ -s "$work/browser.log" ] && break; sleep 0.05; done
[ "$(cat "$work/browser.log" 2>/dev/null)" = "https://home.example.test/plenova" ] ||
  fail "the home page was not opened: $(cat "$work/browser.log" 2>/dev/null)"
expected="$(printf 'POST /get_version.php HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\nHost: 127.0.0.1:%s\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: 9\r\n\r\nid=PLN100' "$(cat "$work/port")" | od -c)"
[ "$(od -c <"$work/request")" = "$expected" ] || fail "request: $(od -c <"$work/request")"

# 2. No offer; the toolbar and Ctrl+Q.
echo 50 >"$work/answer"
rm -f "$work/dialogs.log" "$work/request"
"$client" >"$work/second.out" 2>&1 &
client_pid=$!
wid="$(main_window "$client_pid" "$work/second.out")"
for _ in $(seq 1 100); do [ -s "$work/request" ] && break; sleep 0.05; done
sleep 0.5
[ ! -s "$work/dialogs.log" ] || fail "an offer for an older version: $(cat "$work/dialogs.log")"
info="$(xwininfo -id "$wid")"
field() { echo "$info" | sed -n "s/^ *$1: *//p"; }
left=$(field 'Absolute upper-left X'); top=$(field 'Absolute upper-left Y')
chrome=$(($(field Height) - 400))
# Start Client is the toolbar's last button, at the window's right end, just
# above the content.
xdotool mousemove $((left + 700 - 30)) $((top + chrome - 20)) click 1
sheet=""
for _ in $(seq 1 100); do
  sheet="$(xdotool search --onlyvisible --name '^Select Server$' 2>/dev/null | head -1 || true)"
  [ -n "$sheet" ] && break
  sleep 0.05
done
[ -n "$sheet" ] || fail "Start Client on the toolbar opened no selection sheet"
sinfo="$(xwininfo -id "$sheet")"
sfield() { echo "$sinfo" | sed -n "s/^ *$1: *//p"; }
# Its Cancel button: 20, 260, 80 x 20.
xdotool mousemove $(($(sfield 'Absolute upper-left X') + 60)) $(($(sfield 'Absolute upper-left Y') + 270)) click 1
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Select Server$' >/dev/null 2>&1 || break
  sleep 0.05
done
xdotool search --onlyvisible --name '^Select Server$' >/dev/null 2>&1 && fail "Cancel left the sheet open"
ctrl_q
[ $code -eq 0 ] || fail "quit with code $code"

# 3. An opener that cannot open anything, as on a desktop without a browser.
mkdir -p "$work/nobrowser"
cat >"$work/nobrowser/xdg-open" <<EOS
#!/bin/sh
echo "\$1" >>"$work/nobrowser.log"
exit 1
EOS
chmod +x "$work/nobrowser/xdg-open"
cat >>"$XDG_DATA_HOME/Plenova Client/settings.ini" <<EOS
documentation=https://docs.example.test/plenova
EOS
echo 999 >"$work/answer"
rm -f "$work/dialogs.log"
PATH="$work/nobrowser:$PATH" "$client" >"$work/third.out" 2>&1 &
client_pid=$!
wid="$(main_window "$client_pid" "$work/third.out")"
home_message=""
for _ in $(seq 1 200); do
  home_message="$(grep -F "https://home.example.test/plenova" "$work/dialogs.log" 2>/dev/null || true)"
  [ -n "$home_message" ] && break
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended after a download that never started"
  sleep 0.05
done
[ -n "$home_message" ] || fail "no message naming the home page: $(cat "$work/dialogs.log" 2>/dev/null)"
grep -qx "A newer version of Plenova is available." "$work/dialogs.log" || fail "no offer"
[ "$(cat "$work/nobrowser.log")" = "https://home.example.test/plenova" ] ||
  fail "the opener was given: $(cat "$work/nobrowser.log")"
sleep 1
kill -0 "$client_pid" 2>/dev/null || fail "the client ended after a download that never started"
# Help > Online Documentation from the keyboard: File, Edit, Presentation, Help.
xdotool windowfocus --sync "$wid"
open_menu 3
xdotool key Return
docs_message=""
for _ in $(seq 1 200); do
  docs_message="$(grep -F "https://docs.example.test/plenova" "$work/dialogs.log" 2>/dev/null || true)"
  [ -n "$docs_message" ] && break
  sleep 0.05
done
[ -n "$docs_message" ] ||
  fail "no message naming the documentation page: $(cat "$work/dialogs.log"; cat "$work/nobrowser.log")"
ctrl_q
[ $code -eq 0 ] || fail "quit with code $code"
echo "ok"
