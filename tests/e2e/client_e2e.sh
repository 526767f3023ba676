# Shared by the end-to-end scripts that run the real client; source it. It
# makes the scratch folder $work, removed at exit together with the client
# whose process id is in $client_pid, and defines fail, fresh_user and
# main_window. With PLENOVA_E2E_KEEP=DIR a failing run leaves its files in DIR.

work="$(mktemp -d)"
client_pid=""
end_session() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap end_session EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${PLENOVA_E2E_KEEP:-}" ] && cp -r "$work" "$PLENOVA_E2E_KEEP"
  exit 1
}

# fresh_user <folder>: a user with nothing yet, whose folders lie below
# <folder>, with a private runtime folder; dialogs are answered at once and
# logged to <folder>/dialogs.log.
fresh_user() {
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_RUNTIME_DIR="$1/run"
  export XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PLENOVA_TEST_DIALOG_LOG="$1/dialogs.log"
}

# main_window <pid> <output file>: prints the id of the client's main window
# once it shows; fails when the client ends first or after 10 s.
main_window() {
  local wid
  for _ in $(seq 1 200); do
    wid="$(xdotool search --onlyvisible --name '^Plenova Client: ' 2>/dev/null | head -1 || true)"
    if [ -n "$wid" ]; then echo "$wid"; return; fi
    kill -0 "$1" 2>/dev/null || fail "the client ended: $(cat "$2")"
    sleep 0.05
  done
  fail "no main window"
}
