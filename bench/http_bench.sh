#!/usr/bin/env bash
# The HTTP layer under load beside its anchors, all on loopback in the same run, against the real
# server on a throwaway PostgreSQL cluster:
#   OPTIONS /api/tasks          a protected route's preflight (no database)     beside nginx
#   GET /api/tasks, no token    the 401 refusal of the token check (no database) beside nginx
#   GET /admin                  a 1 KB file                                       beside nginx
#   GET /projects with a token  token check, one query, the JSON list            beside pgbench
#                               running that query with as many clients (-M prepared)
# nginx answers with "return" (the same headers and body as the server) and serves the same
# file. Each figure is measured at every connection count, with the CPU time per request of the
# server, nginx and PostgreSQL's backends beside the rates: on a machine shared with other work
# the rates swing, the CPU per request much less, so compare builds by it. Not in CI.
#   bench/http_bench.sh        DURATION=10s THREADS=4 CONNECTION_COUNTS="64 256" ROUNDS=1
# With ROUNDS=3 each figure is the median of three rounds, the server and its anchor alternating.
# Needs wrk, nginx and pgbench (Debian packages wrk, nginx-light, postgresql-contrib).
set -euo pipefail

duration="${DURATION:-10s}"
threads="${THREADS:-4}"
connection_counts="${CONNECTION_COUNTS:-64 256}"
rounds="${ROUNDS:-1}"

for tool in wrk nginx pgbench /usr/lib/postgresql/15/bin/initdb; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: apt-get install wrk nginx-light postgresql postgresql-contrib" >&2
    exit 1
  }
done

# Room for the server's pool and pgbench's clients side by side.
export PG_MAX_CONNECTIONS="${PG_MAX_CONNECTIONS:-600}"
source "$(dirname "$0")/lib.sh"

# Three projects so that GET /projects answers a small list like a real account's.
for text in 'A **BenchA+1**' 'B **BenchB+2**' 'C **BenchC+3**'; do
  curl -sf -X POST "$base/message/post" -H "Authorization: Bearer $token" \
    -d "{\"text\":\"$text\"}" >/dev/null
done
projects_body="$(curl -sf "$base/projects" -H "Authorization: Bearer $token")"
refusal_body="$(curl -s "$base/api/tasks")"
# The administrators' page: the server looks for it beside its binary.
head -c 1024 /dev/zero | tr '\0' 'a' >"$(dirname "$bin")/admin.html"
curl -sf -o /dev/null "$base/admin" || { echo "GET /admin does not answer 200" >&2; exit 1; }

nginx_port="$(free_port 18181)"
mkdir -p "$work/nginx/logs" "$work/nginx/html"
cp "$(dirname "$bin")/admin.html" "$work/nginx/html/admin"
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
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    add_header Access-Control-Allow-Origin "*" always;
    add_header Access-Control-Allow-Methods "GET, POST, PUT, DELETE, OPTIONS" always;
    add_header Access-Control-Allow-Headers "Content-Type, Authorization" always;
    default_type application/json;
    location = /admin { root $work/nginx/html; default_type text/html; }
    location = /api/tasks { return 401 '$refusal_body'; }
    location / { return 200 '$projects_body'; }
  }
}
CONF
chmod -R a+rX "$work/nginx/html"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/logs/start.log" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done
nginx_base="http://127.0.0.1:$nginx_port"

cat >"$work/options.lua" <<'LUA'
wrk.method = "OPTIONS"
LUA
cat >"$work/plain.lua" <<'LUA'
wrk.method = "GET"
LUA
cat >"$work/get.lua" <<LUA
wrk.method = "GET"
wrk.headers["Authorization"] = "Bearer $token"
LUA
cat >"$work/projects.sql" <<SQL
SELECT id, name, priority, color FROM projects
WHERE user_id = $user_id AND deleted = FALSE
ORDER BY priority ASC NULLS LAST, name, id;
SQL

wrk_rate() {  # connections script url -> "rps p99 failures requests"
  wrk -t"$threads" -c"$1" -d"$duration" --latency -s "$2" "$3" >"$work/wrk.txt"
  awk '/^Requests\/sec:/ {r=$2} $1 == "99%" {p99=$2} / requests in / {n=$1}
       /Non-2xx or 3xx responses:/ {bad=$5} /Socket errors:/ {err=$4+$6+$8+$10}
       END {print r, p99, bad+err+0, n+0}' "$work/wrk.txt"
}
pgbench_rate() {  # clients -> "tps - 0 transactions"
  pgbench -h 127.0.0.1 -p "$pg_port" -U bench -n -M prepared -c "$1" -j "$threads" \
    -T "${duration%s}" -f "$work/projects.sql" bench >"$work/pgbench.txt" 2>&1 ||
    { cat "$work/pgbench.txt" >&2; exit 1; }
  awk '/actually processed:/ {n=$NF} /^tps = / {t=$3; exit} END {print t, "-", 0, n+0}' \
    "$work/pgbench.txt"
}
median() { tr ' ' '\n' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Runs one side of a figure and leaves in $run "rps p99 failures requests" and in $cpu the
# microseconds of CPU per request of the server, nginx and PostgreSQL (all its backends).
measure() {
  local s0 n0 d0
  s0="$(tree_ticks "$server_pid")"; n0="$(tree_ticks "$nginx_pid")"; d0="$(tree_ticks "$postmaster_pid")"
  run="$($1)"
  local requests
  requests="$(echo "$run" | awk '{print $4}')"
  cpu="$(us_per_request "$s0" "$(tree_ticks "$server_pid")" "$requests")"
  cpu="$cpu $(us_per_request "$n0" "$(tree_ticks "$nginx_pid")" "$requests")"
  cpu="$cpu $(us_per_request "$d0" "$(tree_ticks "$postmaster_pid")" "$requests")"
}

# figure connections "our command" "anchor command" [expected non-2xx of ours]
figure() {
  local name=$1 c=$2 ours=() anchors=() p99s=() failures=0 our_cpu anchor_cpu r p f
  for _ in $(seq "$rounds"); do
    measure "$3"; read -r r p f _ <<<"$run"; ours+=("$r"); p99s+=("$p"); failures=$((failures + f))
    our_cpu="$cpu"
    measure "$4"; read -r r _ _ _ <<<"$run"; anchors+=("$r")
    anchor_cpu="$cpu"
  done
  local a b
  a="$(echo "${ours[*]}" | median)"
  b="$(echo "${anchors[*]}" | median)"
  awk -v n="$name" -v c="$c" -v a="$a" -v b="$b" -v p="${p99s[*]}" -v f="$failures" 'BEGIN {
    printf "%-30s %4d conns  zentrik %9.0f req/s (p99 %s, failed %d)  anchor %9.0f  ratio %.2f\n",
      n, c, a, p, f, b, (b > 0 ? a / b : 0) }'
  # CPU per request of the last round: ours is the server's plus the database's, the anchor's
  # nginx's or pgbench's backends' (pgbench's own client time is not counted).
  read -r zs _ zd <<<"$our_cpu"
  read -r _ an ad <<<"$anchor_cpu"
  printf "%-30s %4s        CPU us/request: zentrik %s + database %s, anchor %s + database %s\n" \
    "" "" "$zs" "$zd" "$an" "$ad"
}

echo "wrk -t$threads -d$duration, rounds $rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for c in $connection_counts; do
  # The refusal is a 401 on both sides: its failures column counts them, as expected.
  figure "OPTIONS /api/tasks" "$c" "wrk_rate $c $work/options.lua $base/api/tasks" \
    "wrk_rate $c $work/options.lua $nginx_base/api/tasks"
  figure "GET /api/tasks, no token (401)" "$c" "wrk_rate $c $work/plain.lua $base/api/tasks" \
    "wrk_rate $c $work/plain.lua $nginx_base/api/tasks"
  figure "GET /admin (1 KB file)" "$c" "wrk_rate $c $work/plain.lua $base/admin" \
    "wrk_rate $c $work/plain.lua $nginx_base/admin"
  figure "GET /projects (vs pgbench)" "$c" "wrk_rate $c $work/get.lua $base/projects" \
    "pgbench_rate $c"
done
echo "server peak resident memory: $(( $(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") / 1024 )) MiB"
