#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, on a free loopback port, in a scratch folder of its own.
#   tools/test-postgres.sh start STATE   starts it; STATE/url (no password) and STATE/password say how to reach it
#   tools/test-postgres.sh stop STATE    stops it and removes everything it made
#   tools/test-postgres.sh restart STATE stops it and starts it again on the same port and data
#   tools/test-postgres.sh run STATE -- COMMAND...   starts it, runs COMMAND with NUBO_TEST_POSTGRES=STATE,
#                                        and stops it however COMMAND ends
# PostgreSQL refuses to run as root, so as root the server runs as the postgres user. It listens on
# 127.0.0.1 only; the role the tests use (nubo, with CREATEDB and nothing more) signs in with a generated
# password, and the superuser only through the socket in the scratch folder.
set -euo pipefail

command=${1:?start, stop or run}
state=${2:?the state folder}

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bin" ]; then
    echo "test-postgres: PostgreSQL is not installed (make deps installs it)" >&2
    exit 1
fi

stop() {
    [ -f "$state/root" ] || return 0
    local root
    root=$(cat "$state/root")
    if [ -d "$root/data" ]; then
        as_postgres "$bin/pg_ctl" -D "$root/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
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
    chmod 755 "$root"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$root"
    password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
    as_postgres "$bin/initdb" -D "$root/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
        --auth-host=scram-sha-256 >"$root/initdb.log" 2>&1 || { cat "$root/initdb.log" >&2; exit 1; }
    # The port is free when asked for; another process may take it first, so try again then.
    for attempt in 1 2 3; do
        port=$(free_port)
        # No fsync: the tests need PostgreSQL's behaviour, not its durability across a power cut.
        if as_postgres "$bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 30 \
            -o "-k $root -p $port -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300" \
            start >/dev/null; then
            break
        fi
        [ "$attempt" = 3 ] && { tail -20 "$root/server.log" >&2; exit 1; }
    done
    # The password goes through standard input, never a command line.
    printf "CREATE ROLE nubo LOGIN CREATEDB PASSWORD '%s';\n" "$password" |
        as_postgres psql -q -h "$root" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -f - >/dev/null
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
    as_postgres "$bin/pg_ctl" -D "$(cat "$state/root")/data" -m fast -w -t 30 restart >/dev/null
    ;;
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
