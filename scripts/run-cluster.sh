#!/usr/bin/env bash
# A local cluster in one command: Redis (as an unprivileged user, in a temporary folder),
# three kelto-backend nodes on ports 54322-54324 sharing it and one token secret, nginx in
# front of them on 54321 for HTTP and WebSocket, then the launcher pointed at nginx. Ctrl-C
# (or the launcher ending) stops everything and removes the folder.
#
# Each node keeps its accounts in its own SQLite file, so nginx keeps a client address on one
# node (hash of the address); rooms span all three through Redis.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh

readonly nginx_port=54321 redis_port=56379 node_ports=(54322 54323 54324)
work=$(mktemp -d /tmp/kelto-cluster-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for_port() {
  for _ in $(seq 1 100); do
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

(umask 077 && openssl rand -hex 32 >"$work/token-secret")
servers=""
for port in "${node_ports[@]}"; do
  mkdir -p "$work/node-$port"
  KELTO_TOKEN_SECRET=$(cat "$work/token-secret") build/bin/kelto-backend --port "$port" \
    --data-file "$work/node-$port/kelto.db" --redis "redis://127.0.0.1:$redis_port" 2>"$work/node-$port/log" &
  pids+=($!)
  servers+="server 127.0.0.1:$port max_fails=1 fail_timeout=5s; "
done
for port in "${node_ports[@]}"; do wait_for_port "$port"; done

sed -e "s#@WORK@#$work#g" -e "s#@LISTEN@#127.0.0.1:$nginx_port#g" -e "s#@SERVERS@#hash \$remote_addr consistent; $servers#g" \
  tests/harness/nginx-cluster.conf >"$work/nginx.conf"
nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
pids+=($!)
wait_for_port "$nginx_port"

echo "run-cluster: nginx on http://127.0.0.1:$nginx_port in front of nodes ${node_ports[*]}; logs in $work" >&2
build/bin/kelto-dovi --server "http://127.0.0.1:$nginx_port"
