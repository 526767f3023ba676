#!/usr/bin/env bash
# The Xvfb wrapper of the end-to-end tests, as parallel test runs use it:
# two runs started together each get a server of their own (a mark set on one
# root window is not seen on the other), each with the three monitors, and
# both servers are gone when the runs end; a server whose display another X
# server already holds is started again on another number; a server that
# cannot start ends the wrapper with a message that says so, and the command
# never runs.
# Usage: xvfb_display_e2e.sh <with-xvfb.sh>
set -euo pipefail
wrapper="$1"
work="$(mktemp -d)"
pids=""
end() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap end EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
xvfb="$(command -v Xvfb)"

# A server that takes a second to come up, as on a loaded machine, so that
# both runs look for a display before either server holds one.
mkdir "$work/slow" "$work/broken"
printf '#!/bin/sh\nsleep 1\nexec %s "$@"\n' "$xvfb" >"$work/slow/Xvfb"
# A server that cannot start.
printf '#!/bin/sh\necho "Fatal server error: no screens here" >&2\nexit 1\n' >"$work/broken/Xvfb"
# A server whose own choice of display another X server holds, saying so as
# the real one does; on a display named to it, the real server.
already='_XSERVTransMakeAllCOTSServerListeners: server already running
(EE) Cannot establish any listening sockets - Make sure an X server is not already running'
mkdir "$work/held" "$work/taken"
{
  printf '#!/bin/sh\ncase "$1" in :*) exec %s "$@" ;; esac\n' "$xvfb"
  printf 'cat >&2 <<"END"\n%s\nEND\nexit 1\n' "$already"
} >"$work/held/Xvfb"
# Every display held, whichever number; each try noted.
{
  printf '#!/bin/sh\necho "$1" >>"%s/taken.tries"\n' "$work"
  printf 'cat >&2 <<"END"\n%s\nEND\nexit 1\n' "$already"
} >"$work/taken/Xvfb"
chmod +x "$work/slow/Xvfb" "$work/broken/Xvfb" "$work/held/Xvfb" "$work/taken/Xvfb"

# Inside the wrapper: marks the root window with this run's name, waits until
# the other run has marked its own, then prints the display, the monitors'
# count and the mark this run sees.
cat >"$work/run.sh" <<'EOF'
#!/usr/bin/env bash
set -eu
name="$1" other="$2" work="$3"
xprop -root -f PLENOVA_RUN 8s -set PLENOVA_RUN "$name"
touch "$work/$name.marked"
for _ in $(seq 1 600); do
  [ -e "$work/$other.marked" ] && break
  sleep 0.05
done
[ -e "$work/$other.marked" ] || { echo "the other run never marked its root window" >&2; exit 1; }
echo "$DISPLAY"
xrandr --listmonitors | head -1
xprop -root PLENOVA_RUN
EOF
chmod +x "$work/run.sh"

PATH="$work/slow:$PATH" "$wrapper" "$work/run.sh" a b "$work" >"$work/a.out" 2>"$work/a.err" &
pids="$pids $!"
a=$!
PATH="$work/slow:$PATH" "$wrapper" "$work/run.sh" b a "$work" >"$work/b.out" 2>"$work/b.err" &
pids="$pids $!"
b=$!
wait "$a" || fail "run a ended with $?: $(cat "$work/a.err")"
wait "$b" || fail "run b ended with $?: $(cat "$work/b.err")"
pids=""
display_a="$(sed -n 1p "$work/a.out")"
display_b="$(sed -n 1p "$work/b.out")"
echo "run a on $display_a, run b on $display_b"
[ "$display_a" != "$display_b" ] || fail "both runs on display $display_a"
for run in a b; do
  [ "$(sed -n 2p "$work/$run.out")" = "Monitors: 3" ] || fail "run $run: $(sed -n 2p "$work/$run.out")"
  mark="$(sed -n 3p "$work/$run.out")"
  [ "$mark" = "PLENOVA_RUN(STRING) = \"$run\"" ] || fail "run $run sees the mark $mark"
done
for d in "$display_a" "$display_b"; do
  ! xprop -display "$d" -root >/dev/null 2>&1 || fail "the server of $d outlives its run"
done

# The command's own exit code is the wrapper's.
code=0
"$wrapper" sh -c 'exit 3' || code=$?
[ "$code" -eq 3 ] || fail "a command that ended with 3 gave $code"

# A server that cannot start: a message naming it, with the server's own
# words, a failure, and the command never run.
code=0
PATH="$work/broken:$PATH" "$wrapper" touch "$work/ran" 2>"$work/broken.err" || code=$?
echo "with a server that cannot start: code $code, $(head -1 "$work/broken.err")"
[ "$code" -ne 0 ] || fail "the wrapper succeeded without a server"
[ ! -e "$work/ran" ] || fail "the command ran without a server"
grep -q "Xvfb did not start" "$work/broken.err" || fail "no clear message: $(cat "$work/broken.err")"
grep -q "no screens here" "$work/broken.err" || fail "the server's words are not shown"
# A display another server holds: the run goes on, on a display of its own
# with the three monitors, and that server is gone afterwards.
code=0
PATH="$work/held:$PATH" "$wrapper" sh -c 'echo "$DISPLAY"; xrandr --listmonitors | head -1' \
  >"$work/held.out" 2>"$work/held.err" || code=$?
echo "with the first display held: code $code, $(tr '\n' ' ' <"$work/held.out")"
[ "$code" -eq 0 ] || fail "the wrapper gave up on a held display: $(cat "$work/held.err")"
[ "$(sed -n 2p "$work/held.out")" = "Monitors: 3" ] || fail "the retried server: $(sed -n 2p "$work/held.out")"
! xprop -display "$(sed -n 1p "$work/held.out")" -root >/dev/null 2>&1 ||
  fail "the retried server outlives its run"
# Every display held: a bounded number of tries, on more than one number,
# then the server's words, and the command never runs.
code=0
PATH="$work/taken:$PATH" "$wrapper" touch "$work/ran" 2>"$work/taken.err" || code=$?
tries="$(wc -l <"$work/taken.tries")"
echo "with every display held: code $code after $tries tries"
[ "$code" -ne 0 ] || fail "the wrapper succeeded without a server"
[ ! -e "$work/ran" ] || fail "the command ran without a server"
grep -q "already running" "$work/taken.err" || fail "the server's words are not shown"
[ "$tries" -ge 2 ] && [ "$tries" -le 10 ] || fail "$tries tries"
[ "$(sort -u "$work/taken.tries" | wc -l)" -ge 2 ] || fail "every try on the same display"
echo "PASS"
