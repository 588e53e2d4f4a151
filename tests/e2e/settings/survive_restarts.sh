#!/usr/bin/env bash
# The real program twice on one configuration folder: the first start gives a token-less
# settings.json its token and keeps its other members; the second start leaves the file alone.
set -euo pipefail
: "${VLQ_EXE:?}"

tmp=$(mktemp -d)
pgid=
cleanup() {
  if [ -n "$pgid" ]; then kill -TERM -- "-$pgid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export SDL_AUDIODRIVER=dummy
folder=$XDG_CONFIG_HOME/com.velquist.library
file=$folder/settings.json

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the program in its own process group, waits for its start-up line, then ends it.
run_once() {
  local out=$tmp/out.$1
  setsid xvfb-run -a dbus-run-session -- "$VLQ_EXE" >"$out" 2>"$tmp/err.$1" &
  pgid=$!
  local deadline=$((SECONDS + 60))
  until grep -q '^\[VLQLibrary v1.0.11\] Started' "$out"; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pgid" 2>/dev/null; then
      cat "$tmp/err.$1" >&2
      fail "run $1: no start-up line"
    fi
    sleep 0.2
  done
  kill -TERM -- "-$pgid" 2>/dev/null || true
  wait "$pgid" 2>/dev/null || true
  pgid=
}

# The server stays off so that no fixed port is bound while other tests run.
mkdir -p "$folder"
printf '%s' '{"server_enabled": false, "profiles": [{"id": "vinyl-1", "overlay": "vinyl", "name": "Stage", "params": {"popup": 5}}], "control": {"token": ""}}' >"$file"

run_once 1
grep -q '"server_enabled": false' "$file" || fail "server switch lost"
grep -q '"name": "Stage"' "$file" || fail "profile lost"
token=$(sed -n 's/^    "token": "\([0-9a-f]*\)"$/\1/p' "$file")
[ ${#token} -eq 32 ] || fail "no 32-character token in: $(cat "$file")"
[ "$(stat -c %a "$file")" = 600 ] || fail "file mode $(stat -c %a "$file")"
before=$(stat -c '%i %Y' "$file"; sha256sum <"$file")

run_once 2
after=$(stat -c '%i %Y' "$file"; sha256sum <"$file")
[ "$before" = "$after" ] || fail "second start rewrote settings.json"
[ "$(ls "$folder")" = settings.json ] || fail "unexpected files: $(ls "$folder")"
echo "ok: token $((${#token}))-char kept across restarts"
