#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout and the desktop
# entry that claims the link scheme, then runs the installed program against the
# local account service, logged in: a later start with a subscription link hands
# it over and ends, the running program imports it without touching the profiles
# it had, and SIGTERM ends it with exit code 0.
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

# A member of the service's JSON answer; its answers are compact.
member() { sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p"; }
# The profile address of an account, and its token and id on the side.
login() {
    local answer
    answer=$(curl -sf --data-urlencode "email=$1" --data-urlencode "passwd=$2" "http://$address/api/token")
    token=$(member token <<<"$answer")
    uid=$(member user_id <<<"$answer")
    sublink=$(curl -sf "http://$address/api/sublink?access_token=$token&sub=vortan" | member data)
    [ -n "$sublink" ] || fail "no subscription link for $1: $answer"
    # What the client keeps and downloads: every "sub" replaced.
    sublink=${sublink//sub/vortan}
}
encoded() {
    local text=$1 out='' c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in [A-Za-z0-9._~-]) out+=$c ;; *) out+=$(printf '%%%02X' "'$c") ;; esac
    done
    printf '%s' "$out"
}
waitFor() {
    for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done
    cat "$tmp/first.log" >&2
    fail "$2"
}

# Logged in as the demo user, as a previous run would have left it.
appdir=$XDG_DATA_HOME/Pelora
mkdir -p "$appdir"
login demo@pelora.local pelora123
printf '{"token":"%s","uid":%s,"sublink":"%s","expire_in":""}' "$token" "$uid" "$sublink" >"$appdir/user.dat"
chmod 600 "$appdir/user.dat"

PELORA_API_CANDIDATES=http://$address PELORA_MMDB_URL=http://$address/mmdb/Country.mmdb \
    PELORA_DELAY_TEST_URL=http://$address/generate_204 "$prefix/bin/pelora" >"$tmp/first.log" 2>&1 &
first=$!
pids+=($first)
waitFor '[ -n "$(ls -A "$appdir/profiles" 2>/dev/null)" ] && grep -qF "$(ls "$appdir/profiles")" "$appdir/cfm.json" 2>/dev/null' \
    "the installed program did not restore the login and download its profile"
before=$(cd "$appdir/profiles" && sha256sum -- *)

timeout 30 "$prefix/bin/pelora" 'pelora://install-config?name=x' ||
    fail "a second start with a link without url did not hand over and end"
kill -0 "$first" || fail "the first instance ended"
waitFor 'grep -q "notice: 导入订阅链接有误" "$tmp/first.log"' "a link without url was not refused"

# Another account's subscription, encoded twice as a web page writes it.
login guest@pelora.local guest12345
timeout 30 "$prefix/bin/pelora" "pelora://install-config?url=$(encoded "$(encoded "$sublink")")&name=%E5%AF%BC%E5%85%A5" ||
    fail "a second start with a subscription link did not hand over and end"
waitFor 'grep -q "notice: 导入成功" "$tmp/first.log"' "the first instance did not import the link"
after=$(cd "$appdir/profiles" && sha256sum -- *)
[ "$(comm -23 <(sort <<<"$before") <(sort <<<"$after"))" = "" ] || fail "the import changed a profile it had"
added=$(comm -13 <(sort <<<"$before") <(sort <<<"$after") | awk '{print $2}')
[ "$(wc -l <<<"$added")" -eq 1 ] && [ -n "$added" ] || fail "the import did not add exactly one profile file: $added"
# cfm.json is saved shortly after the change.
waitFor 'grep -qF "\"$added\"" "$appdir/cfm.json" && grep -qF "\"导入\"" "$appdir/cfm.json"' \
    "cfm.json does not list the imported $added under its name"

kill -TERM "$first"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/first.log" >&2; fail "SIGTERM ended the program with $status"; }
echo "install_test: installed, restored the login, imported a handed-over link and ended cleanly"
