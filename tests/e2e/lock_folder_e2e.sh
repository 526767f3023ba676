#!/usr/bin/env bash
# End to end: the real client when its single-instance lock cannot be taken
# because the lock's folder cannot be made (no runtime folder, and a plain
# file where its folder in the temporary folder would go). Nothing else runs,
# so the operator must not read "Only one instance..."; the message names the
# folder, and the program ends with a failure code, leaving the file alone.
#   lock_folder_e2e.sh <plenova-client>
set -euo pipefail
client="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
unset XDG_RUNTIME_DIR
mkdir -p "$HOME" "$TMPDIR"
folder="$TMPDIR/plenova-$(id -u)"
echo planted >"$folder"
export PLENOVA_TEST_DIALOG_LOG="$work/dialogs.log"

code=0
timeout 30 "$client" >"$work/out" 2>&1 || code=$?
[ $code -ne 124 ] || fail "the client did not end"
[ $code -eq 1 ] || fail "exit code $code: $(cat "$work/out")"
expected="Plenova cannot start: it could not create or open the folder \"$folder\"."
[ "$(cat "$work/dialogs.log" 2>/dev/null)" = "$expected" ] ||
  fail "the client showed: $(cat "$work/dialogs.log" 2>/dev/null)"
[ "$(cat "$folder")" = planted ] || fail "the planted file was changed"
[ ! -e "$XDG_DATA_HOME/Plenova Client" ] || fail "the start-up went on to the support folder"
echo "ok"
