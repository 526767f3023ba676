# Sourced by the end-to-end scripts: a fresh user for the real client in a
# scratch folder ($work), the dialog log, and fail().
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PLENOVA_TEST_DIALOG_LOG="$work/dialogs.log"
