#!/usr/bin/env bash
# A local cluster in one command: PostgreSQL 15 and Redis (each as an unprivileged user, in a
# temporary folder), three kelto-backend nodes on ports 54322-54324 sharing one database, the
# Redis and one token secret, nginx in front of them on 54321 for HTTP and WebSocket, then the
# launcher pointed at nginx. Any node serves any player: accounts live in the shared database,
# rooms span the nodes through Redis. Ctrl-C (or the launcher ending) stops everything and
# removes the folder; so does closing its terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh

readonly nginx_port=54321 redis_port=56379 pg_port=55432 node_ports=(54322 54323 54324)
readonly pg_bin=/usr/lib/postgresql/15/bin
work=$(mktemp -d /tmp/kelto-cluster-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -f "$work/postgres/data/postmaster.pid" ]]; then
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/postgres/data" -m fast -w stop >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'exit 129' HUP  # a closed terminal: stop everything too

# Up to 30 s: a node's first start migrates the database, and the machine may be busy.
wait_for_port() {
  for _ in $(seq 1 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "run-cluster: nothing listens on port $1" >&2
  return 1
}

mkdir -p "$work/redis"
chown nobody:nogroup "$work/redis"
runuser -u nobody -- redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no \
  --dir "$work/redis" --logfile "$work/redis/redis.log" &
pids+=($!)
wait_for_port "$redis_port"

# PostgreSQL refuses to run as root. pg_ctl returns once the server accepts connections; trust
# authentication on the loopback only, as for any throwaway local cluster.
mkdir -p "$work/postgres"
chown postgres:postgres "$work/postgres"
runuser -u postgres -- "$pg_bin/initdb" --no-sync -D "$work/postgres/data" -U postgres --auth=trust -E UTF8 \
  --locale=C >"$work/postgres/initdb.log"
runuser -u postgres -- "$pg_bin/pg_ctl" -D "$work/postgres/data" -l "$work/postgres/postgres.log" -w \
  -o "-p $pg_port -k $work/postgres -c listen_addresses=127.0.0.1" start >/dev/null
psql -X -q -v ON_ERROR_STOP=1 -d "postgres://postgres@127.0.0.1:$pg_port/postgres" -c 'CREATE DATABASE kelto'

(umask 077 && openssl rand -hex 32 >"$work/token-secret")
servers=""
for port in "${node_ports[@]}"; do
  mkdir -p "$work/node-$port"
  KELTO_TOKEN_SECRET=$(cat "$work/token-secret") build/bin/kelto-backend --port "$port" \
    --database "postgres://postgres@127.0.0.1:$pg_port/kelto" --redis "redis://127.0.0.1:$redis_port" \
    2>"$work/node-$port/log" &
  pids+=($!)
  servers+="server 127.0.0.1:$port max_fails=1 fail_timeout=5s; "
done
for port in "${node_ports[@]}"; do wait_for_port "$port"; done

sed -e "s#@WORK@#$work#g" -e "s#@LISTEN@#127.0.0.1:$nginx_port#g" -e "s#@SERVERS@#$servers#g" \
  tests/harness/nginx-cluster.conf >"$work/nginx.conf"
nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
pids+=($!)
wait_for_port "$nginx_port"

echo "run-cluster: nginx on http://127.0.0.1:$nginx_port in front of nodes ${node_ports[*]}," \
  "PostgreSQL on $pg_port, Redis on $redis_port; logs in $work" >&2
build/bin/kelto-dovi --server "http://127.0.0.1:$nginx_port"
