# Shared set-up of the load benchmarks: a Release build, a throwaway PostgreSQL cluster on
# loopback, the server on a free port, and one registered user. Sourced, not run.
#   after sourcing: $base (server address), $token (access token), $user_id, $server_pid,
#   $work (temporary directory, removed on exit), psql_bench (psql on the bench database)
#   BENCH_PG_OPTIONS, when set, adds server options to the cluster's start (e.g. preloaded modules)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pgbin=/usr/lib/postgresql/15/bin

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
  -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories='' -c max_connections=${PG_MAX_CONNECTIONS:-200} ${BENCH_PG_OPTIONS:-}" \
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


# CPU time, in clock ticks, of a process, of its children that ended and of the live ones: for
# PostgreSQL's postmaster that is every backend. Load-independent enough to compare builds on a
# busy machine, where requests per second swing with the other work.
tree_ticks() {
  local total=0 p t
  for p in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
    t="$(awk '{print $14 + $15 + $16 + $17}' "/proc/$p/stat" 2>/dev/null)" || t=0
    total=$((total + ${t:-0}))
  done
  echo "$total"
}
postmaster_pid="$(head -1 "$work/pg/postmaster.pid")"
clock_ticks="$(getconf CLK_TCK)"
# Microseconds of CPU per request from two tree_ticks readings and a request count.
us_per_request() { awk -v d="$(($2 - $1))" -v n="$3" -v hz="$clock_ticks" \
  'BEGIN {printf "%.0f", (n > 0 ? d * 1e6 / hz / n : 0)}'; }
