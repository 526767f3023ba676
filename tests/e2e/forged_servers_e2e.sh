#!/usr/bin/env bash
# End to end: the real server is listed however many forged senders came
# first. The real client under Xvfb inside a private network: Start Client
# opens the selection sheet; 300 forged announcements with valid digests,
# each from a fresh loopback address, fill its rows at once, and a flood of
# 500 more a second goes on. Then the server peer starts on 127.0.0.2 (whose
# row sorts first). Once the peer has answered two discovery requests, its
# row is picked and Connect pressed, while the flood still goes on: the
# client must ask that peer for the time (it asks only the server chosen).
#   forged_servers_e2e.sh <plenova-client> <peer.py>
# With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.
set -euo pipefail
client="$1"
peer_script="$2"
. "$(dirname "$0")/client_e2e.sh"
forger="$(dirname "$0")/forged_servers.py"
forger_pid=""
end_forged() {
  [ -n "$forger_pid" ] && kill "$forger_pid" 2>/dev/null && wait "$forger_pid" 2>/dev/null || true
  end_session
}
trap end_forged EXIT
fresh_user "$work"

start_client "$client"
open_server_sheet  # which asks the servers as it opens

python3 "$forger" 300 500 >"$work/forger.out" 2>&1 &
forger_pid=$!
# Python alone may take seconds to start on a loaded machine.
deadline=$((SECONDS + 30))
until grep -q '^first' "$work/forger.out" || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
grep -q '^first 300$' "$work/forger.out" || fail "no forged announcements: $(cat "$work/forger.out")"

start_peer "$peer_script" "Real Wall"
# Two discovery requests answered: the second comes at most 10 s after the
# peer is ready, a loaded machine may add some.
deadline=$((SECONDS + 60))
until [ "$(grep -c '^hello' "$work/peer.out")" -ge 2 ] || [ $SECONDS -ge $deadline ]; do
  sleep 0.1
done
[ "$(grep -c '^hello' "$work/peer.out")" -ge 2 ] || fail "the peer was not asked twice: $(cat "$work/peer.out")"
# A loaded client may take a moment to read its datagrams; the next request
# is still seconds away.
sleep 2
kill -0 "$forger_pid" 2>/dev/null || fail "the flood stopped: $(cat "$work/forger.out")"
before="$(tail -1 "$work/forger.out")"

# The first row (the list starts 46 pixels down), then Connect at 300,260.
# A row that is not the peer's would connect to a forged server that never
# answers the time requests.
xdotool mousemove $((sx + 150)) $((sy + 56)) click 1
sleep 0.3
xdotool mousemove $((sx + 340)) $((sy + 270)) click 1
wait_window '^Plenova Presentation$' >/dev/null
deadline=$((SECONDS + 20))
until grep -q '^time ' "$work/peer.out" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
grep -q '^time ' "$work/peer.out" ||
  fail "the client connected to another server than the peer (peer: $(tr '\n' ';' <"$work/peer.out"))"
kill -0 "$forger_pid" 2>/dev/null || fail "the flood stopped: $(cat "$work/forger.out")"
after="$(tail -1 "$work/forger.out")"
[ "$after" != "$before" ] || fail "the flood did not go on while connecting: $before"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
echo "ok ($(grep -c '^hello' "$work/peer.out") discovery answers, flood $before -> $after)"
