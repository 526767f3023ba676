#!/usr/bin/env bash
# End to end: a same-user process floods the running client's document
# channel with 1,100 connections that it holds open, more than the client's
# 1,024 file descriptors; the client keeps a handful of them and keeps
# listening, and a preset then opened with a second start is handed over:
# the second start ends with code 0 without a word and the client keeps the
# preset's arrangement. Xvfb with three monitors (1920x1080 at 0,0; 1920x1080
# at 1920,0; 1280x720 at 3840,0).
#   handover_flood_e2e.sh <plenova-client>
set -euo pipefail
client="$1"
. "$(dirname "$0")/client_e2e.sh"

fresh_user "$work"
touch "$PLENOVA_TEST_DIALOG_LOG"
last="$XDG_DATA_HOME/Plenova Client/LastSettings"
socket="$XDG_RUNTIME_DIR/Plenova Documents"
printf '1\tFALSE\t0\t0\t0\t0\tFALSE\t60\nNIL\tTRUE\nNIL\tTRUE\nNIL\tTRUE\n' >"$work/p.pnv"

start_client prlimit --nofile=1024 "$client"
[ "$(prlimit --pid "$client_pid" --nofile --output SOFT --noheadings | tr -d ' ')" = 1024 ] ||
  fail "the client is not limited to 1,024 descriptors"
[ -S "$socket" ] || fail "no document channel"

# The flood: 1,100 connections, each opened and held without a word, as
# fast as they are taken; it reports how many it opened and then holds them
# until it is stopped.
python3 - "$socket" "$work/flood" <<'PY' &
import resource, socket, sys, time
path, report = sys.argv[1], sys.argv[2]
resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
held, failed = [], 0
for _ in range(1100):
    # A full backlog is waited out, for at most 5 s a connection.
    deadline = time.monotonic() + 5
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(path)
            held.append(s)
            break
        except BlockingIOError:
            s.close()
            if time.monotonic() > deadline:
                failed += 1
                break
            time.sleep(0.001)
        except OSError:
            s.close()
            failed += 1
            break
with open(report + ".tmp", "w") as f:
    f.write("%d %d\n" % (len(held), failed))
import os
os.rename(report + ".tmp", report)
time.sleep(600)
PY
flood=$!
trap 'kill $flood 2>/dev/null || true; end_session' EXIT
for _ in $(seq 1 600); do
  [ -s "$work/flood" ] && break
  sleep 0.1
done
[ -s "$work/flood" ] || fail "the flood did not end"
echo "flood: $(cat "$work/flood") (opened, failed)"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/client.out")"
descriptors=$(ls "/proc/$client_pid/fd" | wc -l)

# While the flood still holds its connections.
code=0
(cd "$work" && exec timeout 30 "$client" p.pnv) >"$work/second.out" 2>&1 || code=$?
[ $code -eq 0 ] || fail "the second start ended with $code: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
[ ! -s "$PLENOVA_TEST_DIALOG_LOG" ] || fail "messages: $(cat "$PLENOVA_TEST_DIALOG_LOG")"
# A handful of the flood's connections at most, beside what the client
# holds anyway.
[ "$descriptors" -lt 200 ] || fail "the client held $descriptors descriptors during the flood"
kill "$flood"

ctrl_q
[ $code -eq 0 ] || fail "the client ended with $code"
[ "$(head -1 "$last" | cut -f1)" = 1 ] || fail "the preset was not opened: $(cat -A "$last")"
echo "ok"
