#!/usr/bin/env bash
# The running client under a flood of forged source addresses: every datagram
# comes from a fresh address and starts a message that never ends, as a
# hostile sender on the LAN can do. Prints how long a click on the option bar
# takes to show, with the flood against without it, and how much the process
# grew against the bytes the flood offered. Inside a loopback-only network
# namespace on Xvfb: bench/link/run-flood.sh [BUILD_DIR] [flood seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-8}"
if [ -z "${PLENOVA_FLOOD_INSIDE:-}" ]; then
  export PLENOVA_FLOOD_INSIDE=1
  exec "$root/scripts/in-netns.sh" "$root/scripts/with-xvfb.sh" "$0" "$build" "$seconds"
fi

work="$(mktemp -d)"
client=""; flooder=""
cleanup() {
  [ -n "$flooder" ] && kill "$flooder" 2>/dev/null || true
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PLENOVA_TEST_DIALOG_LOG="$work/dialogs.log"

"$build/bin/plenova-client" >"$work/client.out" 2>&1 &
client=$!
wid="$(timeout 10 xdotool search --sync --onlyvisible --name '^Plenova Client: ' | head -1 || true)"
[ -n "$wid" ] || { echo "no main window: $(cat "$work/client.out")" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$wid")"  # X Y WIDTH HEIGHT
sleep 1

rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$client/status"; }
bar() { import -window "$wid" -crop "${WIDTH}x30+0+355" +repage "$work/bar.png" 2>/dev/null
        md5sum <"$work/bar.png" | cut -c1-32; }
# Milliseconds from a click on a mode button until the option bar shows it.
click_ms() {
  local before start now
  before="$(bar)"
  start=$(date +%s%N)
  xdotool mousemove $((X + $1)) $((Y + 370)) click 1
  for _ in $(seq 1 600); do
    [ "$(bar)" != "$before" ] && break
  done
  now=$(date +%s%N)
  echo $(( (now - start) / 1000000 ))
}
rounds() {
  local total=0 n=0 ms
  for x in 250 150 250 150 250 150; do
    ms="$(click_ms $x)"; total=$((total + ms)); n=$((n + 1))
  done
  echo $((total / n))
}

quiet_ms="$(rounds)"
rss_before="$(rss_mb)"
python3 - "$seconds" >"$work/flood.out" <<'PY' &
import socket, struct, sys, time
end = time.monotonic() + float(sys.argv[1])
payload = struct.pack(">ii", 1000000, 301) + b"x" * 59992
sent = 0
i = 0
while time.monotonic() < end:
    i += 1
    source = "127.%d.%d.%d" % (1 + (i >> 16) % 250, (i >> 8) & 255, 1 + (i & 255) % 254)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((source, 0))
        sent += s.sendto(payload, ("127.0.0.1", 9201))
    except OSError:
        pass
    s.close()
print(sent)
PY
flooder=$!
sleep 1
flood_ms="$(rounds)"
wait "$flooder"; flooder=""
rss_after="$(rss_mb)"
offered_mb="$(awk '{ printf "%.1f", $1 / 1e6 }' "$work/flood.out")"
kill -0 "$client" || { echo "the client ended under the flood" >&2; exit 1; }

printf '%-52s %8s ms  ref %8s ms  ratio %s\n' "click to paint under the flood (quiet as ref)" \
  "$flood_ms" "$quiet_ms" "$(awk -v a="$flood_ms" -v b="$quiet_ms" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
printf '%-52s %8s MB  ref %8s MB  ratio %s\n' "client growth over the flood (offered as ref)" \
  "$(awk -v a="$rss_after" -v b="$rss_before" 'BEGIN { printf "%.1f", a - b }')" "$offered_mb" \
  "$(awk -v a="$rss_after" -v b="$rss_before" -v o="$offered_mb" 'BEGIN { printf "%.3f", o ? (a - b) / o : 0 }')"
