#!/usr/bin/env bash
# Load benchmark of POST /message/post (a two-token message of an authenticated user) beside its
# anchor: pgbench running, as one pgbench transaction, the SQL statements the handler runs for that
# message. Prints both rates, the ratio server/pgbench, the server's p99 latency and its peak
# resident memory. Not part of CI.
#
#   bench/message_post_bench.sh            builds a Release binary in build-bench-release
#   ZENTRIK_BIN=/path/to/zentrik bench/... uses that binary instead
#   DURATION=10s THREADS=4 CONNECTIONS=32 CLIENTS=32   (the defaults)
#
# Everything runs on loopback: a throwaway PostgreSQL cluster in a temporary directory, the server
# on a free port, wrk and pgbench against them. All of it is removed on exit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
pgbin=/usr/lib/postgresql/15/bin
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
connections="${CONNECTIONS:-32}"
clients="${CLIENTS:-32}"

for tool in wrk pgbench "$pgbin/initdb"; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: apt-get install wrk postgresql postgresql-contrib" >&2
    exit 1
  }
done

bin="${ZENTRIK_BIN:-}"
if [ -z "$bin" ]; then
  build="$root/build-bench-release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTRIK_TESTS=OFF >/dev/null
  ninja -C "$build" -j"${JOBS:-6}" zentrik >/dev/null
  bin="$build/zentrik"
fi

work="$(mktemp -d /tmp/zentrik-bench.XXXXXX)"
chmod 755 "$work"
server_pid=""
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -f "$work/pg/PG_VERSION" ]; then
    as_owner "$pgbin/pg_ctl" -D "$work/pg" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while ! port_free "$p"; do p=$((p + 1)); done
  echo "$p"
}

# PostgreSQL: loopback only, trust authentication (nothing else can reach it).
mkdir -p "$work/pg" "$work/pglog"
if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$work/pg" "$work/pglog"; fi
chmod 700 "$work/pg"
as_owner "$pgbin/initdb" -D "$work/pg" -U bench --auth=trust -E UTF8 --locale=C.UTF-8 \
  >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
pg_port="$(free_port 56432)"
as_owner "$pgbin/pg_ctl" -D "$work/pg" -w -t 60 -l "$work/pglog/pg.log" \
  -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories='' -c max_connections=200" \
  start >/dev/null || { cat "$work/pglog/pg.log" >&2; exit 1; }
psql_bench() { psql -h 127.0.0.1 -p "$pg_port" -U bench -d bench -v ON_ERROR_STOP=1 -qtA "$@"; }
psql -h 127.0.0.1 -p "$pg_port" -U bench -d postgres -qc "CREATE DATABASE bench" >/dev/null

# The server, from the checkout (it reads ./migrations).
http_port="$(free_port 18080)"
(
  cd "$root"
  export DB_HOST=127.0.0.1 DB_PORT="$pg_port" DB_USER=bench DB_NAME=bench DB_PASSWORD=
  export PORT="$http_port" JWT_SECRET=bench-secret TIMEZONE=UTC
  unset TELEGRAM_BOT_TOKEN WEBHOOK_BASE_URL
  exec "$bin" >"$work/server.log" 2>&1
) &
server_pid=$!
for _ in $(seq 1 100); do
  if ! port_free "$http_port"; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then cat "$work/server.log" >&2; exit 1; fi
  sleep 0.1
done
base="http://127.0.0.1:$http_port"

answer="$(curl -sf -X POST "$base/api/auth/register" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password","name":"Bench"}')"
token="$(printf '%s' "$answer" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')"
[ -n "$token" ] || { echo "no access token in: $answer" >&2; exit 1; }
user_id="$(psql_bench -c "SELECT id FROM users WHERE email = 'bench@example.com'")"

message='Run **BenchRun+5** and read **BenchRead-1.5**'
body="{\"text\":\"$message\"}"
# The first message creates the two projects; every measured one finds them.
curl -sf -X POST "$base/message/post" -H "Authorization: Bearer $token" -d "$body" >/dev/null

cat >"$work/post.lua" <<EOF
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
EOF
wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$work/post.lua" \
  "$base/message/post" >"$work/wrk.txt"
server_rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")"
p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
errors="$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$work/wrk.txt")"
peak_rss_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status")"
stored="$(psql_bench -c "SELECT count(*) FROM entries")"

# The handler's statements for this message once the projects exist: the project look-ups, the
# entry, a look-up and a node per token, in one transaction; then the echo's chat look-up.
cat >"$work/message.sql" <<EOF
\set uid $user_id
BEGIN;
SELECT id FROM projects WHERE name = 'BenchRun' AND user_id = :uid AND deleted = FALSE ORDER BY id LIMIT 1;
SELECT id FROM projects WHERE name = 'BenchRead' AND user_id = :uid AND deleted = FALSE ORDER BY id LIMIT 1;
INSERT INTO entries (text, created_date, user_id) VALUES ('Run \${0} and read \${1}', now(), :uid) RETURNING id AS entry_id \gset
SELECT id AS run_id FROM projects WHERE name = 'BenchRun' AND user_id = :uid AND deleted = FALSE ORDER BY id LIMIT 1 \gset
INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES (:run_id, :entry_id, 5, :uid, now());
SELECT id AS read_id FROM projects WHERE name = 'BenchRead' AND user_id = :uid AND deleted = FALSE ORDER BY id LIMIT 1 \gset
INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES (:read_id, :entry_id, -1.5, :uid, now());
COMMIT;
SELECT chat_id FROM telegram_integrations WHERE user_id = :uid AND chat_id IS NOT NULL LIMIT 1;
EOF
pgbench -h 127.0.0.1 -p "$pg_port" -U bench -n -M extended -c "$clients" -j "$threads" \
  -T "${duration%s}" -f "$work/message.sql" bench >"$work/pgbench.txt" 2>&1 \
  || { cat "$work/pgbench.txt" >&2; exit 1; }
pg_tps="$(awk '/^tps = / {print $3; exit}' "$work/pgbench.txt")"
pg_latency="$(awk '/^latency average/ {print $4 " " $5}' "$work/pgbench.txt")"

ratio="$(awk -v a="$server_rps" -v b="$pg_tps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "POST /message/post, two tokens, wrk -t$threads -c$connections -d$duration"
echo "  server:  $server_rps requests/s, p99 $p99, non-2xx ${errors:-0}, entries stored $stored"
echo "  pgbench: $pg_tps transactions/s (-c$clients, latency average $pg_latency)"
echo "  ratio server/pgbench: $ratio"
echo "  server peak resident memory: $((peak_rss_kb / 1024)) MiB ($peak_rss_kb kB)"
echo "--- wrk"
cat "$work/wrk.txt"
