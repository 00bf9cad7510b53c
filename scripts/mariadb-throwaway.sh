# A throwaway MariaDB for scripts: its own data folder, its own loopback port, the server kit's
# statistics script applied as root over its socket. Source this file, then:
#   mariadb_start WORK_DIR [PREPARED_DIR]   starts it; sets MARIADB_PID, MARIADB_PORT,
#                                           MARIADB_HOST (127.0.0.1:PORT), MARIADB_SOCKET and
#                                           MARIADB_SIM_ARGS (the qinghe-sim serve options
#                                           that name it and the kit's account)
#   mariadb_root_sql "STATEMENTS"           runs statements as root in database qinghe_stats
#   mariadb_stop                            stops it and waits until it has ended
# PREPARED_DIR caches a data folder made by mariadb-install-db (a few seconds) for later starts,
# which then copy it (a fraction of a second).

mariadb_kit_sql=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/server-kit/statistics/statistics.sql
mariadb_options=(--no-defaults --innodb-log-file-size=4M --innodb-buffer-pool-size=16M
    --innodb-use-native-aio=0)

# Makes a data folder at $1 with mariadb-install-db.
mariadb_install_db() {
    mariadb-install-db "${mariadb_options[@]}" --user=root --auth-root-authentication-method=normal \
        --skip-test-db --datadir="$1" >"$1.log" 2>&1 || {
        echo "mariadb-install-db failed; see $1.log" >&2
        return 1
    }
    rm -f "$1.log"
}

mariadb_start() {
    # Absolute paths: the server takes a relative one from its own base folder, not from here.
    local work prepared=
    work=$(realpath -m "$1")
    [ -n "${2:-}" ] && prepared=$(realpath -m "$2")
    mkdir -p "$work"
    rm -rf "$work/data"
    if [ -n "$prepared" ]; then
        if [ ! -d "$prepared/mysql" ]; then
            mkdir -p "$(dirname "$prepared")"
            rm -rf "$prepared.tmp.$$"
            mariadb_install_db "$prepared.tmp.$$" || return 1
            mv -T "$prepared.tmp.$$" "$prepared" 2>/dev/null || rm -rf "$prepared.tmp.$$"
        fi
        cp -a "$prepared" "$work/data"
    else
        mariadb_install_db "$work/data" || return 1
    fi
    MARIADB_SOCKET=$work/mariadb.sock
    local attempt
    for attempt in 1 2 3; do
        # A port picked at random; a server that cannot have it ends at once and the next
        # attempt picks another.
        MARIADB_PORT=$((20000 + RANDOM % 40000))
        mariadbd "${mariadb_options[@]}" --user=root --datadir="$work/data" \
            --socket="$MARIADB_SOCKET" --port="$MARIADB_PORT" --bind-address=127.0.0.1 \
            --skip-name-resolve --skip-log-bin --open-files-limit=1024 \
            --pid-file="$work/mariadb.pid" --log-error="$work/mariadb.err" 2>/dev/null &
        MARIADB_PID=$!
        local _
        for _ in $(seq 200); do
            if mariadb-admin --no-defaults -S "$MARIADB_SOCKET" -uroot ping >/dev/null 2>&1; then
                MARIADB_HOST=127.0.0.1:$MARIADB_PORT
                MARIADB_SIM_ARGS=(--stats-host "$MARIADB_HOST" --stats-user qinghe
                    --stats-password qmbt40826 --stats-database qinghe_stats)
                mariadb --no-defaults -S "$MARIADB_SOCKET" -uroot <"$mariadb_kit_sql" || return 1
                return 0
            fi
            kill -0 "$MARIADB_PID" 2>/dev/null || break
            sleep 0.05
        done
        mariadb_stop
    done
    echo "mariadbd did not start; see $work/mariadb.err" >&2
    return 1
}

mariadb_root_sql() {
    mariadb --no-defaults -S "$MARIADB_SOCKET" -uroot qinghe_stats -e "$1"
}

mariadb_stop() {
    [ -n "${MARIADB_PID:-}" ] || return 0
    kill -TERM "$MARIADB_PID" 2>/dev/null || true
    local _
    for _ in $(seq 100); do
        kill -0 "$MARIADB_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$MARIADB_PID" 2>/dev/null || true
    wait "$MARIADB_PID" 2>/dev/null || true
    MARIADB_PID=
}
