#!/usr/bin/env bash
# Benchmarks of the overlay server (not run by CI), each against its reference in the same run,
# the two alternated round by round:
#  1. /api/state with wrk (keep-alive, 64 connections) against nginx serving the same body as a
#     static file, nginx with as many workers as the server has threads (the program runs its
#     server on a two-thread runtime; so does the driver used here, with the program's hub and
#     command bridge). Requests per second depend on how busy the machine is, so the figure
#     compared is requests per CPU-second of the server's own processes.
#  2. WebSocket fan-out: time from a change (a line written to the server's stdin) to its receipt
#     at each client, against a Node `ws` server fanning out the same kind of text, measured by an
#     epoll-driven C++ client (bench/overlay/fanout_client.cpp, four threads) whose own CPU time
#     per change is printed, so it can be seen to resolve far below 20 ms. The server admits at
#     most 128 feeds (each costs a descriptor of the process that plays the music), so both are
#     measured with 128 clients; the reference also with 1,000.
# Needs: a build (scripts/build), wrk, nginx (apt-get install nginx-light), a C++ compiler,
# node with ws (npm ci).
# Usage: bench/overlay/run.sh [seconds per wrk run, default 10] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
rounds=${2:-3}
server_bin=${VLQ_BUILD_DIR:-build}/tests/cpp/overlay/overlay_test_server
for tool in wrk nginx node c++; do command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }; done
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
# CPU time (user + system, clock ticks) of the given processes, threads included.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
hz=$(getconf CLK_TCK)

c++ -O2 -std=c++20 -o "$tmp/fanout_client" bench/overlay/fanout_client.cpp

# The overlay server, with a track and two overlay configurations so the body is realistic.
mkfifo "$tmp/in"
"$server_bin" 0 '{"vinyl":{"accent":"#ff00ff","hideOnPause":false,"popup":5,"showGenre":true},"ticker":{"accent":""}}' \
  <"$tmp/in" >"$tmp/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
exec 3>"$tmp/in"
until grep -q '^READY' "$tmp/server.out"; do sleep 0.1; done
port=$(awk '/^READY/{print $2}' "$tmp/server.out")
echo '{"id":1,"invoke":"set_live_state","args":{"live":true,"track":{"title":"Night Drive","artist":"Velquist","genre":"Synthwave","duration":214.5,"segment":["#0d2238","#3b9eff","wave"]}}}' >&3
until grep -q '^REPLY 1 ' "$tmp/server.out"; do sleep 0.1; done
curl -s "http://127.0.0.1:$port/api/state" >"$tmp/state.json"

# nginx with two workers, the same body as a static file.
nport=$(free_port)
mkdir -p "$tmp/nginx/logs"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport;
    location = /api/state { default_type application/json; add_header Access-Control-Allow-Origin *; alias $tmp/state.json; }
  }
}
CONF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
until curl -s -o /dev/null "http://127.0.0.1:$nport/api/state"; do sleep 0.1; done
nginx_procs() { echo "$nginx_pid" $(pgrep -P "$nginx_pid"); }

# The fan-out reference, greeting with the same state text.
mkfifo "$tmp/ref-in"
node bench/overlay/ws_reference.mjs "$tmp/state.json" <"$tmp/ref-in" >"$tmp/ref.out" 2>&1 &
ref_pid=$!
pids+=("$ref_pid")
exec 4>"$tmp/ref-in"
until grep -q '^READY' "$tmp/ref.out"; do sleep 0.1; done
ref_port=$(awk '/^READY/{print $2}' "$tmp/ref.out")

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== $(nproc) cores, load average at start: $(load)" >&2

wrk_run() {  # name url pid...   -> prints "name rps p99 cpu_s rps_per_cpu_s"
  local name=$1 url=$2
  shift 2
  local before after out rps p99 reqs
  before=$(ticks "$@")
  out=$(wrk -t2 -c64 -d"${duration}s" --latency "$url")
  after=$(ticks "$@")
  rps=$(awk '/^Requests\/sec:/{print $2}' <<<"$out")
  reqs=$(awk '/requests in/{print $1}' <<<"$out")
  p99=$(awk '$1=="99%"{print $2}' <<<"$out")
  python3 -c "
cpu = ($after - $before) / $hz
print(f'$name {float(\"$rps\"):.0f} $p99 {cpu:.2f} {$reqs / cpu:.0f}')"
}

fanout_run() {  # name port trigger-file line-a line-b pid clients
  local before after out
  before=$(ticks "$6")
  out=$("$tmp/fanout_client" "$2" "$3" "$7" 50 2 "$4" "$5")
  after=$(ticks "$6")
  echo "$1 $out server_cpu_ms_per_round $(python3 -c "print(f'{($after - $before) / $hz * 1000 / 50:.2f}')")"
}

state_rows=()
fanout_rows=()
for r in $(seq 1 "$rounds"); do
  echo "== round $r of $rounds (load $(load))" >&2
  state_rows+=("$(wrk_run server "http://127.0.0.1:$port/api/state" "$server_pid")")
  state_rows+=("$(wrk_run nginx "http://127.0.0.1:$nport/api/state" $(nginx_procs))")
  fanout_rows+=("$(fanout_run server "$port" "/proc/$server_pid/fd/0" \
    '{"id":%d,"invoke":"set_play_state","args":{"playing":true}}' \
    '{"id":%d,"invoke":"set_play_state","args":{"playing":false}}' "$server_pid" 128)")
  fanout_rows+=("$(fanout_run node-ws "$ref_port" "/proc/$ref_pid/fd/0" 'change %d' 'change %d' "$ref_pid" 128)")
  fanout_rows+=("$(fanout_run node-ws "$ref_port" "/proc/$ref_pid/fd/0" 'change %d' 'change %d' "$ref_pid" 1000)")
  printf '%s\n' "${state_rows[@]: -2}" "${fanout_rows[@]: -3}" >&2
done

echo
echo "/api/state, body $(wc -c <"$tmp/state.json") bytes, wrk -t2 -c64 -d${duration}s; server: two runtime threads, nginx: two workers; load at end $(load)"
echo
echo "| round | server req/s | server p99 | server req per CPU-s | nginx req/s | nginx p99 | nginx req per CPU-s | ratio per CPU-s |"
echo "|---|---|---|---|---|---|---|---|"
for ((i = 0; i < ${#state_rows[@]}; i += 2)); do
  read -r _ srps sp99 _ scpu <<<"${state_rows[i]}"
  read -r _ nrps np99 _ ncpu <<<"${state_rows[i + 1]}"
  echo "| $((i / 2 + 1)) | $srps | $sp99 | $scpu | $nrps | $np99 | $ncpu | $(python3 -c "print(f'{$scpu / $ncpu:.2f}')") |"
done
echo
echo "WebSocket fan-out, 50 changes per run, change -> receipt in ms (four epoll client threads)"
echo
echo "| round | server | clients | median | p99 | last client, median | server CPU ms per change | harness CPU ms per change |"
echo "|---|---|---|---|---|---|---|---|"
for ((i = 0; i < ${#fanout_rows[@]}; i++)); do
  read -r name _ clients _ _ _ median _ p99 _ _ _ lmed _ _ _ hcpu _ scpu <<<"${fanout_rows[i]}"
  echo "| $((i / 3 + 1)) | $name | $clients | $median | $p99 | $lmed | $scpu | $hcpu |"
done
