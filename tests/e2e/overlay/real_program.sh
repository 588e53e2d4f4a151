#!/usr/bin/env bash
# The real program serves the overlay and control API on the port of its settings, reading the
# control token and switch from the settings; with that port taken it reports the bind failure
# and starts anyway.
set -euo pipefail
: "${VLQ_EXE:?}"

tmp=$(mktemp -d)
pgid=
blocker=
cleanup() {
  if [ -n "$pgid" ]; then kill -TERM -- "-$pgid" 2>/dev/null || true; fi
  if [ -n "$blocker" ]; then kill "$blocker" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$tmp"/err.* >&2 2>/dev/null || true; exit 1; }

export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export SDL_AUDIODRIVER=dummy
folder=$XDG_CONFIG_HOME/com.velquist.library
mkdir -p "$folder"
token=0123456789abcdef0123456789abcdef

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts the program with `port` in its settings and waits for `pattern` on stdout.
start() {
  local run=$1 port=$2
  printf '{"server_enabled": true, "port": %d, "control": {"enabled": true, "token": "%s"}}' "$port" "$token" \
    >"$folder/settings.json"
  setsid xvfb-run -a dbus-run-session -- "$VLQ_EXE" >"$tmp/out.$run" 2>"$tmp/err.$run" &
  pgid=$!
  local deadline=$((SECONDS + 60))
  until grep -q '^\[VLQLibrary v1.0.11\] Started' "$tmp/out.$run"; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pgid" 2>/dev/null; then fail "run $run: no start-up line"; fi
    sleep 0.2
  done
}
stop() {
  kill -TERM -- "-$pgid" 2>/dev/null || true
  wait "$pgid" 2>/dev/null || true
  pgid=
}
wait_for() {  # file, pattern
  local deadline=$((SECONDS + 30))
  until grep -q "$2" "$1"; do
    [ $SECONDS -lt $deadline ] || fail "no line matching $2 in $1"
    sleep 0.2
  done
}

port=$(free_port)
start 1 "$port"
wait_for "$tmp/out.1" "^\[VLQLibrary\] Overlay server listening on http://127.0.0.1:$port\$"
base=http://127.0.0.1:$port
[ "$(curl -s "$base/api/state")" = '{"configs":{},"dur":0.0,"isLive":false,"muted":false,"playing":false,"pos":0.0,"track":null,"volume":0.0}' ] \
  || fail "api/state: $(curl -s "$base/api/state")"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/overlay/vinyl")" = 200 ] || fail "overlay page"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$base/api/control/state")" = 200 ] \
  || fail "control with the settings token"
[ "$(curl -s -X POST "$base/api/control/next?token=wrong")" = '{"error":"Invalid or missing token","ok":false}' ] \
  || fail "wrong token accepted"
stop

# The same port held by another program: the two-line message, and the program runs on.
python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("held", flush=True); time.sleep(600)' "$port" \
  >"$tmp/blocker" &
blocker=$!
wait_for "$tmp/blocker" held
start 2 "$port"
wait_for "$tmp/err.2" "^\[VLQLibrary\] Could not bind overlay server on 127.0.0.1:$port: .*\.\$"
grep -q '^  Open Settings -> Overlays and pick a different port\.$' "$tmp/err.2" || fail "second line missing"
grep -q 'Overlay server listening' "$tmp/out.2" && fail "listening line printed although the bind failed"
stop
echo "ok: overlay server on $port, bind failure reported"
