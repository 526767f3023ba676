#!/usr/bin/env bash
# Runs a command on a private Xvfb server with three RandR monitors:
# 1920x1080 at 0,0; 1920x1080 at 1920,0; 1280x720 at 3840,0.
# PLENOVA_XVFB_MONITORS may give other monitors as "WxH+X+Y ..." (the first is
# display 0, the primary display, wherever it lies).
set -euo pipefail
monitors="${PLENOVA_XVFB_MONITORS:-1920x1080+0+0 1920x1080+1920+0 1280x720+3840+0}"
width=0; height=0
for m in $monitors; do
  w=${m%%x*}; rest=${m#*x}; h=${rest%%+*}; rest=${rest#*+}; x=${rest%%+*}; y=${rest#*+}
  (( x + w > width )) && width=$((x + w))
  (( y + h > height )) && height=$((y + h))
done
log="$(mktemp)"
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true; fi
  rm -f "$log"
}
trap cleanup EXIT
# The server picks a free display itself and reports its number once it
# accepts connections. Choosing one by the files it leaves in /tmp races with
# another run doing the same, and both then end up on the same server.
# start_server [display]: starts Xvfb, on that display if one is given; sets
# xvfb and display (empty when the server did not start).
start_server() {
  : >"$log"
  exec {displayfd}< <(exec Xvfb ${1:+":$1"} -displayfd 3 -screen 0 "${width}x${height}x24" \
    +extension RANDR -noreset -nolisten tcp 3>&1 >/dev/null 2>"$log")
  xvfb=$!
  display=""
  # A server that cannot start ends without a word on the pipe; one that
  # hangs is given up on, generously, as a loaded machine may be slow to
  # start it.
  read -r -t 60 -u "$displayfd" display || true
  exec {displayfd}<&-
}
start_server
# Another X server may hold the number this one took (one in another network
# namespace, or one that came up between the choice and the listening): the
# server then ends, saying so. Start again on a number of our own choosing,
# well away from the low ones every server tries first; a number that is
# taken too fails the same way and another is tried.
for _ in 1 2 3 4 5; do
  [[ "$display" =~ ^[0-9]+$ ]] && break
  grep -qE "already (running|active)" "$log" || break
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  start_server $((100 + RANDOM % 900))
done
if [[ ! "$display" =~ ^[0-9]+$ ]]; then
  echo "with-xvfb.sh: Xvfb did not start; its output:" >&2
  cat "$log" >&2
  exit 1
fi
export DISPLAY=":$display"
i=0
for m in $monitors; do
  w=${m%%x*}; rest=${m#*x}; h=${rest%%+*}; rest=${rest#*+}; x=${rest%%+*}; y=${rest#*+}
  # physical size in mm chosen at ~96 dpi
  # The first is the primary display ("*" flags it), whatever its position.
  output=none; name="plenova$i"
  [ $i -eq 0 ] && output=screen && name="*$name"
  xrandr --setmonitor "$name" "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$x+$y" "$output" >/dev/null
  i=$((i + 1))
done
export QT_QPA_PLATFORM=xcb
"$@"
