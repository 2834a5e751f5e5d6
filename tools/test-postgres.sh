#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, on a free loopback port, in a scratch folder of its own.
#   tools/test-postgres.sh start STATE   starts it; STATE/url (no password) and STATE/password say how to reach it
#   tools/test-postgres.sh stop STATE    stops it and removes everything it made
#   tools/test-postgres.sh restart STATE stops it and starts it again on the same port and data
#   tools/test-postgres.sh down STATE    stops it, keeping its port and data, as when a database goes away
#   tools/test-postgres.sh up STATE      starts it again after down
#   tools/test-postgres.sh run STATE -- COMMAND...   starts it, runs COMMAND with NUBO_TEST_POSTGRES=STATE,
#                                        and stops it however COMMAND ends
# It listens on 127.0.0.1 only; the role the tests use (nubo, with CREATEDB and nothing more) signs in with a
# generated password, and the superuser only through the socket in the scratch folder.
set -euo pipefail

command=${1:?start, stop, restart, down, up or run}
state=${2:?the state folder}

source "$(dirname "$0")/postgres-common.sh"

# No fsync: the tests need PostgreSQL's behaviour, not its durability across a power cut. No autovacuum:
# a worker vacuuming a test's database when the test drops it makes the drop fail, since the tests' role
# may not end the worker's process; the tests' databases live for seconds and need no vacuum.
SETTINGS=(fsync=off max_connections=300 autovacuum=off)

stop() {
    [ -f "$state/root" ] || return 0
    local root
    root=$(cat "$state/root")
    postgres_stop "$root" immediate
    rm -rf "$root" "$state"
}

free_port() {
    node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}

start() {
    stop # what a run that was killed left behind
    mkdir -p "$state"
    local root password port
    root=$(mktemp -d /tmp/nubo-postgres.XXXXXX)
    echo "$root" >"$state/root"
    postgres_folder "$root"
    password=$(random_password)
    postgres_init "$root" || exit 1
    # The port is free when asked for; another process may take it first, so try again then.
    for attempt in 1 2 3; do
        port=$(free_port)
        if postgres_start "$root" "$port" "${SETTINGS[@]}"; then
            break
        fi
        [ "$attempt" = 3 ] && { tail -20 "$root/server.log" >&2; exit 1; }
    done
    # The password goes through standard input, never a command line.
    printf "CREATE ROLE nubo LOGIN CREATEDB PASSWORD '%s';\n" "$password" | postgres_sql "$root" "$port" postgres
    (umask 077 && printf '%s\n' "$password" >"$state/password")
    echo "postgresql://nubo@127.0.0.1:$port/postgres" >"$state/url"
    echo "$port" >"$state/port"
    echo "test-postgres: listening on 127.0.0.1:$port"
}

case "$command" in
start) start ;;
stop) stop ;;
restart)
    # Every connection to it ends, as when a database server is restarted in production.
    as_postgres "$postgres_bin/pg_ctl" -D "$(cat "$state/root")/data" -m fast -w -t 30 restart >/dev/null
    ;;
down) postgres_stop "$(cat "$state/root")" fast ;;
up) postgres_start "$(cat "$state/root")" "$(cat "$state/port")" "${SETTINGS[@]}" ;;
run)
    shift 2
    [ "${1:-}" = -- ] && shift
    trap stop EXIT
    start
    NUBO_TEST_POSTGRES=$state "$@"
    ;;
*)
    echo "test-postgres: unknown command $command" >&2
    exit 2
    ;;
esac
