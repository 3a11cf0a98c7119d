#!/usr/bin/env bash
# The HTTP layer under load beside nginx, both on loopback in the same run: wrk on an OPTIONS
# request to a protected route (answered by the authentication step, no database) and on an
# authenticated GET /projects (token check plus one query), against the real server on a
# throwaway PostgreSQL cluster. nginx answers the same small text with "return 200". Not in CI.
#   bench/http_bench.sh        DURATION=10s THREADS=4 CONNECTIONS=64 (the defaults)
# Needs wrk and nginx (Debian packages wrk, nginx-light or nginx).
set -euo pipefail

duration="${DURATION:-10s}"
threads="${THREADS:-4}"
connections="${CONNECTIONS:-64}"

for tool in wrk nginx /usr/lib/postgresql/15/bin/initdb; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: apt-get install wrk nginx-light postgresql" >&2
    exit 1
  }
done

source "$(dirname "$0")/lib.sh"

# Three projects so that GET /projects answers a small list like a real account's.
for text in 'A **BenchA+1**' 'B **BenchB+2**' 'C **BenchC+3**'; do
  curl -sf -X POST "$base/message/post" -H "Authorization: Bearer $token" \
    -d "{\"text\":\"$text\"}" >/dev/null
done
projects_body="$(curl -sf "$base/projects" -H "Authorization: Bearer $token")"

nginx_port="$(free_port 18181)"
mkdir -p "$work/nginx/logs"
printf '%s\n' "$projects_body" >"$work/nginx/projects.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
$( [ "$(id -u)" = 0 ] && echo "user nobody nogroup;" )
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      add_header Access-Control-Allow-Origin "*" always;
      add_header Access-Control-Allow-Methods "GET, POST, PUT, DELETE, OPTIONS" always;
      add_header Access-Control-Allow-Headers "Content-Type, Authorization" always;
      default_type application/json;
      return 200 '$projects_body';
    }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/logs/start.log" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done

cat >"$work/options.lua" <<'LUA'
wrk.method = "OPTIONS"
LUA
cat >"$work/get.lua" <<LUA
wrk.method = "GET"
wrk.headers["Authorization"] = "Bearer $token"
LUA

measure() {  # script url -> "rps p50 p99"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$1" "$2" >"$work/wrk.txt"
  awk '/^Requests\/sec:/ {r=$2} $1 == "50%" {p50=$2} $1 == "99%" {p99=$2} END {print r, p50, p99}' "$work/wrk.txt"
}

report() {  # name ours nginx
  read -r a a50 a99 <<<"$2"
  read -r b b50 b99 <<<"$3"
  awk -v n="$1" -v a="$a" -v b="$b" -v a50="$a50" -v a99="$a99" -v b50="$b50" -v b99="$b99" 'BEGIN {
    printf "%-26s zentrik %9.0f req/s (p50 %s, p99 %s)   nginx %9.0f req/s (p50 %s, p99 %s)   ratio %.2f\n",
      n, a, a50, a99, b, b50, b99, (b > 0 ? a / b : 0) }'
}

echo "wrk -t$threads -c$connections -d$duration"
ours="$(measure "$work/options.lua" "$base/projects")"
theirs="$(measure "$work/options.lua" "http://127.0.0.1:$nginx_port/projects")"
report "OPTIONS /projects" "$ours" "$theirs"
ours="$(measure "$work/get.lua" "$base/projects")"
theirs="$(measure "$work/get.lua" "http://127.0.0.1:$nginx_port/projects")"
report "GET /projects (auth + SQL)" "$ours" "$theirs"
echo "server peak resident memory: $(( $(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") / 1024 )) MiB"
