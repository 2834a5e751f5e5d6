#!/usr/bin/env bash
# The room server under the load generator three ways, one after the other in one run: one instance on
# SQLite in its data folder, one on PostgreSQL, and two on PostgreSQL behind HAProxy (each room's clients
# spread over both by its round robin). PostgreSQL runs in a scratch folder with its durability settings
# left as shipped (fsync and synchronous_commit on), on loopback, owned by a role of its own.
#
# Usage: server/bench/instances_load.sh [load|max] [extra nubo-loadgen options...]   (after `make native`)
#   load (default): --rooms 100 --clients 10 --rate 5 --seconds 20
#   max:            --rooms 20 --clients 5 --window 8 --seconds 15
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/postgres-common.sh

mode=${1:-load}
shift || true
case $mode in
load) traffic=(--rooms 100 --clients 10 --rate 5 --seconds 20) ;;
max) traffic=(--rooms 20 --clients 5 --window 8 --seconds 15) ;;
*)
    echo "usage: $0 [load|max] [nubo-loadgen options...]" >&2
    exit 2
    ;;
esac
loadgen=build/bin/nubo-loadgen
[ -x "$loadgen" ] && [ -x build/bin/nubo-server ] || {
    echo "build/bin/nubo-loadgen and nubo-server are missing; run 'make native' first" >&2
    exit 1
}

dir=$(mktemp -d /tmp/nubo-instances-bench.XXXXXX)
trap 'postgres_stop "$dir" immediate; rm -rf "$dir"' EXIT
postgres_folder "$dir"
postgres_init "$dir"
port=$(node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
postgres_start "$dir" "$port" max_connections=300
(umask 077 && random_password >"$dir/password")
postgres_sql "$dir" "$port" postgres <<SQL
CREATE ROLE nubo LOGIN PASSWORD '$(cat "$dir/password")';
CREATE DATABASE nubo_bench OWNER nubo;
SQL
database="postgresql://nubo@127.0.0.1:$port/nubo_bench"
export NUBO_DATABASE_PASSWORD_FILE=$dir/password

run() {
    echo "== $1 (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    shift
    "$loadgen" "$mode" --target nubo "${traffic[@]}" "$@" | tail -n +2
}
run "one instance, SQLite" "$@"
run "one instance, PostgreSQL" --database "$database" "$@"
run "two instances, PostgreSQL, behind HAProxy" --database "$database" --instances 2 --proxy haproxy "$@"
