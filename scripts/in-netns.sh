#!/usr/bin/env bash
# Runs a command inside a private network namespace that holds only loopback,
# with multicast routed over loopback, so nothing a test sends can leave it.
set -euo pipefail
exec unshare --net -- bash -c '
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo src 127.0.0.1
  exec "$@"' netns "$@"
