#!/usr/bin/env bash
# The manual failover of docs/deployment.md ("By hand"), its code blocks run as they are
# written on two throwaway machines db1 (10.0.0.5) and db2 (10.0.0.6): the standby built, a
# consolidation through an application server on this side, db1's PostgreSQL killed, db2
# promoted, the next consolidation numbered right after the first, db1 rewound and following
# db2 as its synchronous standby.
#   tests/tools/failover_doc_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?usage: failover_doc_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
source_dir=$(cd "${2:?usage: failover_doc_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
# shellcheck source=machines.sh
source "$(dirname "$0")/machines.sh" "$0" "$@"
tmp=$machines_tmp
server_pid=""
trap '[ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null; machines_cleanup' EXIT
die() { echo "FAIL: $*"; exit 1; }

# The code blocks of the section, in order, without their indent.
awk '/^## By hand/ { on = 1; next } /^## / { on = 0 }
     on && /^    / { if (!inblock) n++; inblock = 1; sub(/^    /, ""); print > (dir "/block" n); next }
     { inblock = 0 }' dir="$tmp" "$source_dir/docs/deployment.md"
block() { cat "$tmp/block$1"; }
[ -s "$tmp/block5" ] || die "deployment.md's manual section no longer has its five blocks"
# doc MACHINE BLOCK_TEXT: a block typed at MACHINE's root prompt.
doc() { onsh "$1" "$2" > "$tmp/doc.log" 2>&1 || { cat "$tmp/doc.log"; die "on $1: $2"; }; }

machines_net 10.0.0.1/24
machine_boot db1 10.0.0.5/24
machine_boot db2 10.0.0.6/24
machines_hosts '10.0.0.5 db1' '10.0.0.6 db2'

# The servers' database and role, as install.md makes them, reachable from this side over TLS
# with a certificate naming both machines.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=rqc CA" -keyout "$tmp/ca.key" \
    -out "$tmp/ca.pem" 2> /dev/null &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=db1" -keyout "$tmp/db.key" -out "$tmp/db.csr" 2> /dev/null &&
    openssl x509 -req -days 2 -in "$tmp/db.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
        -extfile <(printf 'subjectAltName=DNS:db1,DNS:db2\n') -out "$tmp/db.crt" 2> /dev/null || die "certificates"
for m in db1 db2; do
    cp "$tmp/db.crt" "$tmp/db.key" "$machines_tmp/$m/root/root/"
    onsh $m "install -o postgres -m 644 /root/db.crt /etc/postgresql/15/main/server.crt
        install -o postgres -m 600 /root/db.key /etc/postgresql/15/main/server.key
        printf \"ssl = on\nssl_cert_file = '/etc/postgresql/15/main/server.crt'\nssl_key_file = '/etc/postgresql/15/main/server.key'\n\" >> /etc/postgresql/15/main/postgresql.conf
        echo 'host suite rqc 10.0.0.1/32 scram-sha-256' >> /etc/postgresql/15/main/pg_hba.conf
        systemctl start postgresql@15-main" || die "$m's PostgreSQL"
done
onsh db1 "runuser -u postgres -- psql -qc \"CREATE ROLE rqc LOGIN PASSWORD 'senha-rqc'\"
    runuser -u postgres -- createdb --owner rqc suite" || die "the servers' database"

doc db1 "$(block 1)"
doc db2 "$(block 1)"
doc db1 "$(block 2)"
doc db2 "$(block 3)"
sync_state() { on "$1" runuser -u postgres -- psql -tAc 'SELECT application_name, sync_state FROM pg_stat_replication'; }
[ "$(sync_state db1)" = "db2|sync" ] || die "db1 has no synchronous standby: $(sync_state db1)"

url='postgresql://rqc:senha-rqc@db1:5432,db2:5432/suite?target_session_attrs=read-write'
"$build/bin/rqc-suitedb" init --db "$url" --demo > "$tmp/init.log" 2>&1 || { cat "$tmp/init.log"; die "init"; }
"$build/bin/rqc-appserver" --db "$url" --listen 127.0.0.1:0 --port-file "$tmp/port" 2> "$tmp/server.log" &
server_pid=$!
for _ in $(seq 1 200); do [ -s "$tmp/port" ] && break; sleep 0.05; done
[ -s "$tmp/port" ] || { cat "$tmp/server.log"; die "rqc-appserver did not start"; }
# The desktop reads its look-ups from whichever of the two answers.
printf '[Filial]\nProcessamento=0001\n[Servidor]\nHost=127.0.0.1\nPorta=%s\n[Banco]\nEngine=postgres\nHost=db1,db2\nNome=suite\nUsuario=rqc\nSenha=senha-rqc\nCertificadoCA=%s\n' \
    "$(cat "$tmp/port")" "$tmp/ca.pem" > "$tmp/suite.ini"
consolidate() {
    QT_QPA_PLATFORM=offscreen timeout 120 "$build/bin/rqc-demo-run" --config "$tmp/suite.ini" \
        "$tmp/shots" > "$tmp/desktop.log" 2>&1
    grep -o 'gerada com o número [0-9]*' "$tmp/desktop.log" || { cat "$tmp/desktop.log"; echo none; }
}
[ "$(consolidate)" = "gerada com o número 0000000001" ] || { cat "$tmp/desktop.log" "$tmp/server.log"; die "the first consolidation"; }

# db1 lost; the promotion as written, on db2.
# Killed again while any is left: a backend forked as the signal went out survives the first.
for _ in $(seq 1 50); do
    on db1 pkill -KILL -u postgres
    on db1 pgrep -u postgres > /dev/null || break
    sleep 0.1
done
on db1 pgrep -u postgres > /dev/null && { on db1 ps -u postgres -o pid,cmd; die "db1's PostgreSQL survived SIGKILL"; }
doc db2 "$(block 4)"
second=$(consolidate)
[ "$second" = "gerada com o número 0000000002" ] || { cat "$tmp/server.log"; die "after the promotion: $second"; }

# db1 back as db2's standby: the part of block 5 for db1, then the part for db2.
block 5 | sed '/^# on db2/,$d' > "$tmp/rewind-db1"
block 5 | sed -n '/^# on db2/,$p' > "$tmp/rewind-db2"
doc db1 "$(cat "$tmp/rewind-db1")"
doc db2 "$(cat "$tmp/rewind-db2")"
for _ in $(seq 1 100); do [ "$(sync_state db2)" = "db1|sync" ] && break; sleep 0.1; done
[ "$(sync_state db2)" = "db1|sync" ] || { on db1 journalctl -u postgresql@15-main --no-pager | tail -15; on db1 sh -c "tail -20 /var/log/postgresql/*.log"; die "db1 does not follow db2: $(sync_state db2)"; }
[ "$(on db1 runuser -u postgres -- psql -d suite -tAc 'SELECT count(*) FROM CONSSOLI')" = 2 ] ||
    die "db1 does not have both consolidations"
echo "failover by the book passed"
