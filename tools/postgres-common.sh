# shellcheck shell=bash
# Shell functions that start and stop a PostgreSQL server of nubo's own in a folder, for the tests
# (tools/test-postgres.sh) and the local cluster (tools/cluster.sh). Sourced, not run.
#
# PostgreSQL refuses to run as root, so as root the server runs as the postgres user, which must then be
# able to reach the folder. The superuser signs in only through the socket in that folder; over TCP every
# role needs its password.

postgres_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$postgres_bin" ]; then
    echo "PostgreSQL is not installed (make deps installs it)" >&2
    exit 1
fi

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# postgres_folder DIR: makes DIR for the server's data, socket and log, owned by whoever runs the server.
postgres_folder() {
    mkdir -p "$1"
    chmod 755 "$1"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$1"
        if ! runuser -u postgres -- test -w "$1"; then
            echo "PostgreSQL runs as the postgres user, which cannot reach $1; use a folder it can reach" >&2
            exit 1
        fi
    fi
}

# postgres_init DIR: a new cluster in DIR/data (UTF-8, C locale), its log in DIR/initdb.log.
postgres_init() {
    as_postgres "$postgres_bin/initdb" -D "$1/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
        --auth-host=scram-sha-256 >"$1/initdb.log" 2>&1 || { cat "$1/initdb.log" >&2; return 1; }
}

# postgres_start DIR PORT [SETTING...]: starts the cluster in DIR/data on 127.0.0.1:PORT, its socket in
# DIR, its log in DIR/server.log; each SETTING is a name=value for the server. Fails when the port is taken.
postgres_start() {
    local dir=$1 port=$2
    shift 2
    local options="-k $dir -p $port -c listen_addresses=127.0.0.1"
    for setting in "$@"; do
        options+=" -c $setting"
    done
    as_postgres "$postgres_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 -o "$options" start >/dev/null
}

# postgres_stop DIR [MODE]: stops the cluster in DIR/data if it runs (MODE: fast, the default, or immediate).
postgres_stop() {
    [ -f "$1/data/postmaster.pid" ] || return 0
    as_postgres "$postgres_bin/pg_ctl" -D "$1/data" -m "${2:-fast}" -w -t 30 stop >/dev/null 2>&1 || true
}

# postgres_running DIR: true while the cluster in DIR/data runs.
postgres_running() {
    [ -d "$1/data" ] && as_postgres "$postgres_bin/pg_ctl" -D "$1/data" status >/dev/null 2>&1
}

# postgres_sql DIR PORT DATABASE: runs the SQL on standard input as the superuser, through the socket.
postgres_sql() {
    as_postgres psql -q -h "$1" -p "$2" -U postgres -d "$3" -v ON_ERROR_STOP=1 -f - >/dev/null
}

# random_password: about 32 characters, letters and digits only, so it needs no quoting anywhere.
random_password() {
    head -c 24 /dev/urandom | base64 | tr -d '/+='
}
