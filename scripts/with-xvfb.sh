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
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$display" -screen 0 "${width}x${height}x24" +extension RANDR -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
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
