#!/usr/bin/env bash
# End to end: the real client when its single-instance lock cannot be taken
# because the lock's folder cannot be made (no runtime folder, and a plain
# file where its folder in the temporary folder would go). Nothing else runs,
# so the operator must not read "Only one instance..."; the message names the
# folder, and the program ends with a failure code, leaving the file alone.
#   lock_folder_e2e.sh <plenova-client>
set -euo pipefail
client="$1"
. "$(dirname "$0")/client_e2e.sh"

fresh_user "$work"
unset XDG_RUNTIME_DIR
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
folder="$TMPDIR/plenova-$(id -u)"
echo planted >"$folder"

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
