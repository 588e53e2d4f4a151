#!/usr/bin/env bash
# Benchmarks of the overlay server (not run by CI):
#  1. wrk on /api/state (keep-alive, 64 connections) against nginx (one worker) serving a static
#     file with the same body, in the same run: requests/s, p99 latency, ratio.
#  2. WebSocket fan-out to 1,000 clients: time from a hub change to receipt at every client
#     (median, p99) and memory per idle connection.
# Needs: a build (scripts/build), wrk, nginx (apt-get install nginx-light), node with ws.
# Usage: bench/overlay/run.sh [seconds per wrk run, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
server_bin=${VLQ_BUILD_DIR:-build}/tests/cpp/overlay/overlay_test_server
for tool in wrk nginx node; do command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }; done
[ -x "$server_bin" ] || { echo "missing: $server_bin (run scripts/build)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The overlay server, with a track and two overlay configurations so the body is realistic.
mkfifo "$tmp/in"
"$server_bin" 0 '{"vinyl":{"accent":"#ff00ff","hideOnPause":false,"popup":5,"showGenre":true},"ticker":{"accent":""}}' \
  <"$tmp/in" >"$tmp/server.out" 2>&1 &
pids+=($!)
server_pid=$!
exec 3>"$tmp/in"
until grep -q '^READY' "$tmp/server.out"; do sleep 0.1; done
port=$(awk '/^READY/{print $2}' "$tmp/server.out")
echo '{"id":1,"invoke":"set_live_state","args":{"live":true,"track":{"title":"Night Drive","artist":"Velquist","genre":"Synthwave","duration":214.5,"segment":["#0d2238","#3b9eff","wave"]}}}' >&3
sleep 0.3
curl -s "http://127.0.0.1:$port/api/state" >"$tmp/state.json"

# nginx, one worker, the same body as a static file.
nport=$(free_port)
mkdir -p "$tmp/nginx/logs"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport;
    location = /api/state { default_type application/json; alias $tmp/state.json; }
  }
}
CONF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
pids+=($!)
until curl -s -o /dev/null "http://127.0.0.1:$nport/api/state"; do sleep 0.1; done

bench() {  # name url
  local out
  out=$(wrk -t4 -c64 -d"${duration}s" --latency "$2")
  local rps p99
  rps=$(awk '/^Requests\/sec:/{print $2}' <<<"$out")
  p99=$(awk '$1=="99%"{print $2}' <<<"$out")
  printf '%-16s %12s req/s   p99 %s\n' "$1" "$rps" "$p99" >&2
  echo "$rps"
}
echo "== /api/state, wrk -t4 -c64 -d${duration}s (body $(wc -c <"$tmp/state.json") bytes)" >&2
ours=$(bench "overlay server" "http://127.0.0.1:$port/api/state")
theirs=$(bench "nginx (1 worker)" "http://127.0.0.1:$nport/api/state")
python3 -c "print(f'ratio overlay/nginx: {float(\"$ours\")/float(\"$theirs\"):.2f}')" >&2

echo "== WebSocket fan-out" >&2
node bench/overlay/fanout.mjs "$port" "$server_pid" 1000 50
