#!/usr/bin/env bash
# Requests per second of the HTTP layer on a tiny OPTIONS answer, beside nginx returning the
# same answer on this machine in the same run. Not part of CI.
#   bench/http_bench.sh            (DURATION=10s THREADS=4 CONNECTIONS=64 IO_THREADS=0 to tune)
# Needs wrk and nginx (Debian packages wrk, nginx-light or nginx).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
IO_THREADS=${IO_THREADS:-0}
OUR_PORT=${OUR_PORT:-18080}
NGINX_PORT=${NGINX_PORT:-18081}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install wrk nginx-light" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTRIK_TESTS=OFF >/dev/null
ninja -C "$BUILD" zentrik_core >/dev/null
g++ -std=c++20 -O2 -DBOOST_BEAST_USE_STD_STRING_VIEW -DBOOST_ASIO_NO_DEPRECATED -I"$ROOT/src" \
  "$ROOT/bench/http_bench_server.cpp" "$BUILD/libzentrik_core.a" -lfmt -pthread \
  -o "$BUILD/http_bench_server"

WORK=$(mktemp -d)
SERVER_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/logs"
cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
$( [ "$(id -u)" = 0 ] && echo "user nobody nogroup;" )
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $WORK/body;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      add_header Access-Control-Allow-Origin "*" always;
      add_header Access-Control-Allow-Methods "GET, POST, PUT, DELETE, OPTIONS" always;
      add_header Access-Control-Allow-Headers "Content-Type, Authorization" always;
      return 200;
    }
  }
}
CONF
cat >"$WORK/options.lua" <<'LUA'
wrk.method = "OPTIONS"
LUA

"$BUILD/http_bench_server" "$OUR_PORT" "$IO_THREADS" 2>"$WORK/server.log" &
SERVER_PID=$!
nginx -c "$WORK/nginx.conf" -p "$WORK" 2>"$WORK/logs/start.log" &
NGINX_PID=$!

for port in "$OUR_PORT" "$NGINX_PORT"; do
  for _ in $(seq 100); do
    curl -s -o /dev/null -X OPTIONS "http://127.0.0.1:$port/api/tasks" && break
    sleep 0.1
  done
done

run() {
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -s "$WORK/options.lua" \
    "http://127.0.0.1:$1/api/tasks"
}
rps() { awk '/Requests\/sec/ {print $2}'; }

echo "== nginx (anchor)"
NGINX_OUT=$(run "$NGINX_PORT")
echo "$NGINX_OUT"
echo "== zentrik HTTP layer"
OUR_OUT=$(run "$OUR_PORT")
echo "$OUR_OUT"

NGINX_RPS=$(echo "$NGINX_OUT" | rps)
OUR_RPS=$(echo "$OUR_OUT" | rps)
awk -v a="$OUR_RPS" -v b="$NGINX_RPS" \
  'BEGIN { printf "requests/s: zentrik %.0f, nginx %.0f, ratio %.2f\n", a, b, a / b }'
