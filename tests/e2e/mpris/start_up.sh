#!/usr/bin/env bash
# The real program and the desktop's media controls: on a session bus it is listed as an MPRIS
# player that playerctl can read and press; without a session bus it logs why the controls are
# missing and runs on.
set -euo pipefail
: "${VLQ_EXE:?}"

if [ "${1:-}" != inside-bus ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export VLQ_TEST_TMP=$tmp
  dbus-run-session -- bash "$0" inside-bus
  echo "ok: media controls on the session bus and without one"
  exit 0
fi

tmp=$VLQ_TEST_TMP
pgid=
cleanup() { if [ -n "$pgid" ]; then kill -TERM -- "-$pgid" 2>/dev/null || true; fi; }
trap cleanup EXIT

export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1
# The overlay server stays off so that no fixed port is bound while other tests run.
mkdir -p "$XDG_CONFIG_HOME/com.velquist.library"
printf '%s' '{"server_enabled": false}' >"$XDG_CONFIG_HOME/com.velquist.library/settings.json"

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/out.* "$tmp"/err.*; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# start <name> [env assignments...]: the program in its own process group, until its start-up line.
start() {
  local name=$1
  shift
  : >"$tmp/out.$name"
  setsid env "$@" xvfb-run -a "$VLQ_EXE" >"$tmp/out.$name" 2>"$tmp/err.$name" &
  pgid=$!
  local deadline=$((SECONDS + 60))
  until grep -q '^\[VLQLibrary v1.0.11\] Started' "$tmp/out.$name"; do
    { [ $SECONDS -lt $deadline ] && kill -0 "$pgid" 2>/dev/null; } || fail "$name: no start-up line"
    sleep 0.2
  done
}

stop() {
  kill -TERM -- "-$pgid" 2>/dev/null || true
  wait "$pgid" 2>/dev/null || true
  pgid=
}

start with-bus
grep -qx '\[VLQSMTC\] MPRIS media controls registered' "$tmp/out.with-bus" || fail "with-bus: no registration line"
grep -q 'init failed' "$tmp/err.with-bus" && fail "with-bus: registration failed"
playerctl --list-all | grep -qx vlq_library || fail "not listed: $(playerctl --list-all 2>&1)"
status=$(timeout 20 playerctl --player vlq_library status) || fail "status unreadable"
case $status in Playing | Paused | Stopped) ;; *) fail "status '$status'" ;; esac
timeout 20 playerctl --player vlq_library next || fail "next not answered"
kill -0 "$pgid" 2>/dev/null || fail "with-bus: the program ended"
stop

start without-bus DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
grep -q '^\[VLQSMTC\] init failed: session bus: ' "$tmp/err.without-bus" || fail "without-bus: no init failure line"
grep -q 'MPRIS media controls registered' "$tmp/out.without-bus" && fail "without-bus: registered anyway"
kill -0 "$pgid" 2>/dev/null || fail "without-bus: the program ended"
stop
