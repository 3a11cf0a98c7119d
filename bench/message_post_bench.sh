#!/usr/bin/env bash
# Load benchmark of POST /message/post (a two-token message of an authenticated user) beside its
# anchor: pgbench running, as one pgbench transaction, the SQL statements the handler runs for that
# message, with as many clients as the server has connections. Prints, for each connection count,
# both rates, the ratio server/pgbench, the server's p99 latency and failed requests, and the CPU
# time per request of the server and of PostgreSQL's backends (per transaction for pgbench); then
# the server's peak resident memory. Not part of CI.
#
#   bench/message_post_bench.sh            builds a Release binary in build-bench-release
#   ZENTRIK_BIN=/path/to/zentrik bench/... uses that binary instead
#   DURATION=10s THREADS=4 CONNECTION_COUNTS="8 32 64 128"   (the defaults)
#
# Everything runs on loopback: a throwaway PostgreSQL cluster in a temporary directory, the server
# on a free port, wrk and pgbench against them. All of it is removed on exit.
set -euo pipefail

duration="${DURATION:-10s}"
threads="${THREADS:-4}"
connection_counts="${CONNECTION_COUNTS:-8 32 64 128}"

for tool in wrk pgbench /usr/lib/postgresql/15/bin/initdb; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: apt-get install wrk postgresql postgresql-contrib" >&2
    exit 1
  }
done

# Room for the server's pool and pgbench's clients side by side.
export PG_MAX_CONNECTIONS="${PG_MAX_CONNECTIONS:-600}"
source "$(dirname "$0")/lib.sh"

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
echo "POST /message/post, two tokens, wrk -t$threads -d$duration," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for c in $connection_counts; do
  s0="$(tree_ticks "$server_pid")"; d0="$(tree_ticks "$postmaster_pid")"
  wrk -t"$threads" -c"$c" -d"$duration" --latency -s "$work/post.lua" \
    "$base/message/post" >"$work/wrk.txt"
  requests="$(awk '/ requests in / {print $1}' "$work/wrk.txt")"
  server_us="$(us_per_request "$s0" "$(tree_ticks "$server_pid")" "$requests")"
  db_us="$(us_per_request "$d0" "$(tree_ticks "$postmaster_pid")" "$requests")"
  server_rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")"
  p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
  failed="$(awk '/Non-2xx or 3xx responses:/ {bad=$5} /Socket errors:/ {err=$4+$6+$8+$10}
                 END {print bad+err+0}' "$work/wrk.txt")"
  d0="$(tree_ticks "$postmaster_pid")"
  pgbench -h 127.0.0.1 -p "$pg_port" -U bench -n -M extended -c "$c" -j "$threads" \
    -T "${duration%s}" -f "$work/message.sql" bench >"$work/pgbench.txt" 2>&1 \
    || { cat "$work/pgbench.txt" >&2; exit 1; }
  pg_tps="$(awk '/^tps = / {print $3; exit}' "$work/pgbench.txt")"
  pg_db_us="$(us_per_request "$d0" "$(tree_ticks "$postmaster_pid")" \
    "$(awk '/actually processed:/ {print $NF}' "$work/pgbench.txt")")"
  awk -v c="$c" -v a="$server_rps" -v b="$pg_tps" -v p="$p99" -v f="$failed" 'BEGIN {
    printf "%4d conns  server %7.0f req/s (p99 %s, failed %d)  pgbench %7.0f tps  ratio %.2f\n",
      c, a, p, f, b, (b > 0 ? a / b : 0) }'
  echo "            CPU us/request: server $server_us + database $db_us, pgbench's database $pg_db_us"
done
peak_rss_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status")"
echo "entries stored: $(psql_bench -c "SELECT count(*) FROM entries")"
echo "server peak resident memory: $((peak_rss_kb / 1024)) MiB ($peak_rss_kb kB)"
echo "--- $(grep -m1 'Database pool size' "$work/server.log" || true)"
