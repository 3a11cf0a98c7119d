#!/usr/bin/env bash
# The read paths of a long-lived account: the weekly and the full statistics, the day view, the
# wishlist, a board's wish list and tracking, on an account with five years of journal
# (bench/read_paths_seed.sql), after the views are refreshed as the Monday job does. For each route
# prints the median and p99 latency at 1 and at 16 connections (wrk) and the SQL statements one
# request runs (pg_stat_statements). Not part of CI.
#
#   bench/read_paths_bench.sh              builds a Release binary in build-bench-release
#   ZENTRIK_BIN=/path/to/zentrik bench/... uses that binary instead
#   DURATION=5s ACCOUNTS=1                 ACCOUNTS>1 seeds that many such accounts in the one
#                                          database; the first one is measured
#   ROUTES='weekly full'                   only these routes (names as printed)
#   ANSWERS=dir                            also writes each route's answer to dir/<route>.json,
#                                          to compare the answers of two builds byte for byte
#
# Everything runs on loopback: a throwaway PostgreSQL cluster in a temporary directory, the server
# on a free port, wrk against it. All of it is removed on exit.
set -euo pipefail

duration="${DURATION:-5s}"
accounts="${ACCOUNTS:-1}"

for tool in wrk /usr/lib/postgresql/15/bin/initdb; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: apt-get install wrk postgresql postgresql-contrib" >&2
    exit 1
  }
done

export BENCH_PG_OPTIONS="-c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track=all"
source "$(dirname "$0")/lib.sh"

psql_bench -c "CREATE EXTENSION pg_stat_statements" >/dev/null
psql_bench -f "$root/bench/read_paths_seed.sql" >/dev/null
echo "seeding $accounts account(s) of five years ..." >&2
psql_bench -c "SELECT bench_seed_account($user_id)" >/dev/null
for i in $(seq 2 "$accounts"); do
  curl -sf -X POST "$base/api/auth/register" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench$i@example.com\",\"password\":\"bench-password\",\"name\":\"Bench $i\"}" \
    >/dev/null
  other="$(psql_bench -c "SELECT id FROM users WHERE email = 'bench$i@example.com'")"
  psql_bench -c "SELECT bench_seed_account($other)" >/dev/null
done
psql_bench -c "REFRESH MATERIALIZED VIEW weekly_report_mv" \
  -c "REFRESH MATERIALIZED VIEW project_score_sample_mv" \
  -c "REFRESH MATERIALIZED VIEW user_group_suggestions_mv" -c "VACUUM ANALYZE" >/dev/null
board_id="$(psql_bench -c "SELECT id FROM wishlist_boards WHERE owner_id = $user_id")"
psql_bench -c "SELECT 'entries', count(*) FROM entries WHERE user_id = $user_id
               UNION ALL SELECT 'nodes', count(*) FROM nodes WHERE user_id = $user_id
               UNION ALL SELECT 'weekly goals', count(*) FROM weekly_goals WHERE user_id = $user_id" |
  tr '|' ' ' | sed 's/^/# /'

declare -A routes=(
  [weekly]="/api/weekly-stats"
  [full]="/7f61e5c8-3b27-4e9d-95c6-e8f4d70c2a15"
  [day]="/api/today-entries"
  [wishlist]="/api/wishlist"
  [board]="/api/wishlist/boards/$board_id/items"
  [tracking]="/api/tracking/stats"
)
order="${ROUTES:-weekly full day wishlist board tracking}"

cat >"$work/get.lua" <<LUA
wrk.method = "GET"
wrk.headers["Authorization"] = "Bearer $token"
LUA

latency() {  # connections url -> "p50 p99"
  local c=$1 t=$(($1 < 4 ? $1 : 4))
  wrk -t"$t" -c"$c" -d"$duration" --latency -s "$work/get.lua" "$2" >"$work/wrk.txt"
  if grep -q 'Non-2xx' "$work/wrk.txt"; then
    echo "non-2xx answers from $2" >&2
    cat "$work/wrk.txt" >&2
    exit 1
  fi
  awk '$1 == "50%" {p50=$2} $1 == "99%" {p99=$2} END {print p50, p99}' "$work/wrk.txt"
}

statements() {  # url -> statements per request, averaged over 20 requests
  psql_bench -c "SELECT pg_stat_statements_reset()" >/dev/null
  for _ in $(seq 20); do curl -sf -o /dev/null "$1" -H "Authorization: Bearer $token"; done
  psql_bench -c "SELECT round(COALESCE(sum(calls), 0) / 20.0, 1) FROM pg_stat_statements
                 WHERE query NOT LIKE '%pg_stat_statements%'"
}

printf '%-9s %10s %10s %10s %10s %11s %8s\n' route 'p50 c=1' 'p99 c=1' 'p50 c=16' 'p99 c=16' \
  statements bytes
for name in $order; do
  url="$base${routes[$name]}"
  curl -sf "$url" -H "Authorization: Bearer $token" >"$work/answer.json"
  bytes="$(wc -c <"$work/answer.json")"
  if [ -n "${ANSWERS:-}" ]; then mkdir -p "$ANSWERS" && cp "$work/answer.json" "$ANSWERS/$name.json"; fi
  curl -sf -o /dev/null "$url" -H "Authorization: Bearer $token"  # warm the caches
  read -r a50 a99 <<<"$(latency 1 "$url")"
  read -r b50 b99 <<<"$(latency 16 "$url")"
  printf '%-9s %10s %10s %10s %10s %11s %8s\n' "$name" "$a50" "$a99" "$b50" "$b99" \
    "$(statements "$url")" "$bytes"
done
