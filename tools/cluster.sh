#!/usr/bin/env bash
# A local cluster on this machine: PostgreSQL in a folder of its own, CLUSTER_INSTANCES nubo-server
# instances on it (2 by default), and HAProxy in front of them, which balances requests and room
# connections round robin and takes an instance out while its /healthz fails. Prints the address to open;
# Ctrl+C stops everything it started.
#
#   CLUSTER_PORT (8800)        HAProxy's port; instance n listens on CLUSTER_PORT+n, PostgreSQL on CLUSTER_PORT+99
#   CLUSTER_DIR (build/cluster) the database, each instance's data folder, the logs and the generated config
#
# Running it again starts the same cluster on the same data; what a run that was killed left running is
# stopped first.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/postgres-common.sh

instances=${CLUSTER_INSTANCES:-2}
port=${CLUSTER_PORT:-8800}
if ! [[ "$instances" =~ ^[1-9][0-9]?$ ]] || [ "$instances" -gt 50 ]; then
    echo "cluster: CLUSTER_INSTANCES must be a number from 1 to 50" >&2
    exit 2
fi
if ! [[ "$port" =~ ^[1-9][0-9]*$ ]] || [ "$port" -lt 1024 ] || [ $((port + 99)) -gt 65535 ]; then
    echo "cluster: CLUSTER_PORT must be a number from 1024 to 65436" >&2
    exit 2
fi
mkdir -p "${CLUSTER_DIR:-build/cluster}"
dir=$(cd "${CLUSTER_DIR:-build/cluster}" && pwd)
server_bin=$(realpath "${NUBO_SERVER_BIN:-build/bin/nubo-server}" 2>/dev/null || true)
haproxy_bin=$(command -v haproxy || echo /usr/sbin/haproxy)
if [ ! -x "$server_bin" ]; then
    echo "cluster: build/bin/nubo-server is missing; run 'make native' first" >&2
    exit 1
fi
if [ ! -x "$haproxy_bin" ]; then
    echo "cluster: HAProxy is not installed (make deps installs it)" >&2
    exit 1
fi

postgres_dir=$dir/postgres
postgres_port=$((port + 99))
run=$dir/run # the process ids this run started

# Ends what a process id file names, if it is still the program it was started as: after a reboot the id
# may belong to something else.
end_recorded() {
    local file=$1 program=$2 pid
    [ -f "$file" ] || return 0
    pid=$(cat "$file")
    local running
    running=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    # A program rebuilt since it started shows as deleted.
    if [ "$running" = "$program" ] || [ "$running" = "$program (deleted)" ]; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$file"
}

stop_all() {
    trap - INT TERM EXIT
    end_recorded "$run/haproxy.pid" "$haproxy_bin"
    for file in "$run"/instance-*.pid; do
        end_recorded "$file" "$server_bin"
    done
    postgres_stop "$postgres_dir"
}

stop_all # a run that was killed
mkdir -p "$run"
trap 'echo; echo "cluster: stopping"; stop_all; exit 0' INT TERM
trap stop_all EXIT

# PostgreSQL, with a database owned by a role of nubo's own: no superuser rights, a password from a file.
postgres_folder "$postgres_dir"
if [ ! -f "$postgres_dir/data/PG_VERSION" ]; then
    rm -rf "$postgres_dir/data"
    postgres_init "$postgres_dir"
fi
if ! postgres_start "$postgres_dir" "$postgres_port"; then
    echo "cluster: PostgreSQL did not start on 127.0.0.1:$postgres_port (is the port taken?):" >&2
    tail -5 "$postgres_dir/server.log" >&2
    exit 1
fi
password_file=$dir/db-password
if [ ! -s "$password_file" ]; then
    (umask 077 && random_password >"$password_file")
fi
password=$(head -1 "$password_file")
# It goes into SQL below: letters and digits only, as generated.
if ! [[ "$password" =~ ^[A-Za-z0-9]{16,}$ ]]; then
    echo "cluster: $password_file must hold 16 or more letters and digits; remove it to have one made" >&2
    exit 1
fi
# The password goes through standard input, never a command line; set again on every run, so the file
# and the role always agree.
postgres_sql "$postgres_dir" "$postgres_port" postgres <<SQL
DO \$\$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'nubo') THEN CREATE ROLE nubo; END IF;
END \$\$;
ALTER ROLE nubo LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD '$password';
SELECT 'CREATE DATABASE nubo OWNER nubo' WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = 'nubo')
\gexec
SQL

# The instances. Each has a data folder of its own; everything they share (the key that signs ID tokens
# included) is in the database.
address=http://127.0.0.1:$port
args=(--host 127.0.0.1 --database "postgresql://nubo@127.0.0.1:$postgres_port/nubo"
    --database-password-file "$password_file" --public-url "$address"
    --origins "$address,http://localhost:$port")
if [ -z "${NUBO_WEB:-}" ] && [ -d web/dist ]; then
    args+=(--web "$(pwd)/web/dist")
fi
for n in $(seq "$instances"); do
    data=$dir/instance-$n
    mkdir -p "$data"
    # A session of its own, like HAProxy's and PostgreSQL's: Ctrl+C reaches this script only, which then
    # stops the balancer first and the database last.
    setsid "$server_bin" --data "$data" --port $((port + n)) "${args[@]}" >"$dir/instance-$n.log" 2>&1 &
    echo $! >"$run/instance-$n.pid"
    for _ in $(seq 300); do
        grep -q "listening on" "$dir/instance-$n.log" && break
        if ! kill -0 "$(cat "$run/instance-$n.pid")" 2>/dev/null; then
            echo "cluster: instance $n did not start:" >&2
            tail -5 "$dir/instance-$n.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    grep -q "listening on" "$dir/instance-$n.log" || { echo "cluster: instance $n did not start in 30 s" >&2; exit 1; }
done

# HAProxy. Room connections are WebSocket upgrades, which HTTP mode passes through; once upgraded they
# idle for as long as the tunnel timeout allows. No stickiness: any instance serves any request.
{
    cat <<EOF
# Generated by tools/cluster.sh on every run.
global
    maxconn 4096
    log stderr format raw local0 info

defaults
    mode http
    log global
    # The path without its query: a room's address carries the user's ID token.
    log-format "%ci:%cp [%tr] %ft %b/%s %TR/%Tw/%Tc/%Tr/%Ta %ST %B %tsc %ac/%fc/%bc/%sc/%rc %sq/%bq %HM %HP"
    # A connection an instance refuses (it has just stopped, and the health check has not seen it yet) is
    # tried again on another; a request that reached an instance is never sent twice. A fresh connection
    # for each request, since a request sent on a kept-alive one to an instance that died cannot be.
    retries 2
    option redispatch 1
    option http-server-close
    timeout connect 5s
    timeout client 60s
    timeout server 60s
    timeout tunnel 1h
    timeout client-fin 5s

frontend nubo
    bind 127.0.0.1:$port
    default_backend nubo

backend nubo
    balance roundrobin
    option httpchk GET /healthz
    http-check expect string '{"ok":true}'
    default-server inter 2s fall 2 rise 2
EOF
    for n in $(seq "$instances"); do
        echo "    server nubo$n 127.0.0.1:$((port + n)) check"
    done
} >"$dir/haproxy.cfg"
"$haproxy_bin" -c -q -f "$dir/haproxy.cfg"
setsid "$haproxy_bin" -db -f "$dir/haproxy.cfg" >>"$dir/haproxy.log" 2>&1 &
echo $! >"$run/haproxy.pid"
sleep 0.5
if ! kill -0 "$(cat "$run/haproxy.pid")" 2>/dev/null; then
    echo "cluster: HAProxy did not start (is port $port taken?):" >&2
    tail -5 "$dir/haproxy.log" >&2
    exit 1
fi

page=$address/app
[ -n "${NUBO_WEB:-}" ] || [ -d web/dist ] || page="$address (the interface is not built: make web)"
echo "cluster: $instances nubo-server instances on PostgreSQL behind HAProxy; open $page"
echo "cluster: logs and data in $dir; Ctrl+C stops everything"

# Carries on while instances come and go (stop one to see the others take over); reports each that ends.
declare -A reported=()
while true; do
    for file in "$run"/instance-*.pid; do
        n=${file##*/instance-}
        n=${n%.pid}
        if [ -z "${reported[$n]:-}" ] && ! kill -0 "$(cat "$file")" 2>/dev/null; then
            echo "cluster: instance $n has stopped (see $dir/instance-$n.log)"
            reported[$n]=1
        fi
    done
    sleep 1 &
    wait $! || true
done
