#!/usr/bin/env bash
# Resident memory of the server around large answers: an account with ENTRIES entries today (two
# nodes each, 27,000 by default) gets its day view (GET /api/today-entries) once and then from
# eight clients at once; prints the answer's size, the server's resident memory before, its peak
# during each round (the kernel's high-water mark, reset before the round) and the memory SETTLE
# seconds after the burst. Not part of CI.
#
#   bench/memory_bench.sh                  builds a Release binary in build-bench-release
#   ZENTRIK_BIN=/path/to/zentrik bench/... uses that binary instead
#   ENTRIES=27000 CLIENTS=8 SETTLE=30      (the defaults)
#   WRK_SECONDS=5                          also runs wrk that long at CLIENTS connections against
#                                          the day view: requests/s, latency, peak memory
#
# Everything runs on loopback: a throwaway PostgreSQL cluster in a temporary directory, the server
# on a free port, curl against it. All of it is removed on exit.
set -euo pipefail

entries="${ENTRIES:-27000}"
clients="${CLIENTS:-8}"
settle="${SETTLE:-30}"

source "$(dirname "$0")/lib.sh"

# The projects exist once a message names them; the day's entries are then written directly, in
# the shape the journal gives a two-token message.
curl -sf -X POST "$base/message/post" -H "Authorization: Bearer $token" \
  -d '{"text":"Run **BenchRun+5** and read **BenchRead-1.5**"}' >/dev/null
psql_bench -c "
  WITH made AS (
    INSERT INTO entries (text, created_date, user_id)
    SELECT 'Run \${0} and read \${1} ' || i, now() - make_interval(secs => i * 0.001), $user_id
    FROM generate_series(1, $entries) AS i
    RETURNING id, created_date)
  INSERT INTO nodes (project_id, entry_id, score, user_id, created_date)
  SELECT p.id, m.id, CASE p.name WHEN 'BenchRun' THEN 5 ELSE -1.5 END, $user_id, m.created_date
  FROM made m CROSS JOIN projects p WHERE p.user_id = $user_id" >/dev/null
psql_bench -c "VACUUM ANALYZE" >/dev/null

rss() { awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$server_pid/status"; }
peak() { awk '/^VmHWM:/ {print int($2 / 1024)}' "/proc/$server_pid/status"; }
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }
day() { curl -sf -o "$1" "$base/api/today-entries" -H "Authorization: Bearer $token"; }

day "$work/warm.json"
bytes="$(wc -c <"$work/warm.json")"
printf 'answer %.1f MiB (%s entries today)\n' "$(echo "$bytes / 1048576" | bc -l)" "$entries"
echo "resident before: $(rss) MiB"

reset_peak
day "$work/one.json"
echo "one request: peak $(peak) MiB, after it $(rss) MiB"

reset_peak
pids=()
for i in $(seq "$clients"); do
  day "$work/many-$i.json" &
  pids+=($!)
done
wait "${pids[@]}"
echo "$clients at once: peak $(peak) MiB, after them $(rss) MiB"
sleep "$settle"
echo "$settle s later: $(rss) MiB"
for i in $(seq "$clients"); do cmp -s "$work/one.json" "$work/many-$i.json" || echo "answer $i differs"; done
if [ "${WRK_SECONDS:-0}" -gt 0 ]; then
  reset_peak
  wrk -t2 -c"$clients" -d"${WRK_SECONDS}s" --latency -H "Authorization: Bearer $token" \
    "$base/api/today-entries" | grep -E 'Requests/sec|Latency|50%|99%|Non-2xx|errors'
  echo "wrk, $clients connections: peak $(peak) MiB, after it $(rss) MiB"
fi
if [ -n "${ANSWERS:-}" ]; then mkdir -p "$ANSWERS" && cp "$work/one.json" "$ANSWERS/day.json"; fi
