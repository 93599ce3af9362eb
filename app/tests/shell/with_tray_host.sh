#!/usr/bin/env bash
# Runs a program under Xvfb with Debian's trayer as a real tray host and a
# session D-Bus of its own, as on a desktop, so that the toolkit sees a system
# tray to put its icon in. The program waits for the tray.
set -euo pipefail
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "no session bus" >&2; exit 1; }
    trayer --SetDockType true --expand false >/dev/null 2>&1 &
    host=$!
    status=0
    "$@" || status=$?
    kill "$host" 2>/dev/null || true
    exit "$status"' tray-host "$@"
