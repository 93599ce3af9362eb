#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout and the desktop
# entry that claims the link scheme, then runs the installed program against the
# local account service: it starts, hands a later start's link over, and ends on
# SIGTERM with exit code 0.
set -euo pipefail
build=$1
service=$2

tmp=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pelora bin/pelora-proxy-watchdog lib/libpelora-app.so lib/libvortan.so \
    share/applications/pelora.desktop share/icons/hicolor/64x64/apps/pelora.png; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
done
entry=$prefix/share/applications/pelora.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'MimeType=x-scheme-handler/pelora;' "$entry" || fail "the entry does not claim pelora links"
grep -qxF "Exec=\"$prefix/bin/pelora\" %u" "$entry" || fail "the entry does not start the installed program"

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run XDG_DATA_DIRS=$prefix/share
export QT_QPA_PLATFORM=offscreen GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
[ "$(xdg-mime query default x-scheme-handler/pelora)" = pelora.desktop ] ||
    fail "xdg-mime does not name pelora.desktop for pelora links"

"$service" --listen 127.0.0.1:0 --data "$tmp/service" >"$tmp/service.log" &
pids+=($!)
for _ in $(seq 300); do grep -q '^listening on' "$tmp/service.log" && break; sleep 0.1; done
address=$(sed -n 's/^listening on //p' "$tmp/service.log")
[ -n "$address" ] || fail "the service did not start"

PELORA_API_CANDIDATES=http://$address "$prefix/bin/pelora" >"$tmp/first.log" 2>&1 &
first=$!
pids+=($first)
appdir=$XDG_DATA_HOME/Pelora
for _ in $(seq 600); do [ -e "$appdir/config.yaml" ] && break; sleep 0.1; done
[ -e "$appdir/config.yaml" ] || { cat "$tmp/first.log" >&2; fail "the installed program did not start"; }

timeout 30 "$prefix/bin/pelora" 'pelora://install-config?name=x' ||
    fail "a second start did not hand over and end"
kill -0 "$first" || fail "the first instance ended"

kill -TERM "$first"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/first.log" >&2; fail "SIGTERM ended the program with $status"; }
echo "install_test: installed, started, handed over and ended cleanly"
