# Sourced by test.sh and run.sh: a throwaway PostgreSQL cluster on a free loopback port.
# PostgreSQL refuses to run as root, so as root the server runs as the postgres user.

pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && echo "$d"; done | sort -V | tail -n 1
}

# A free port below the kernel's ephemeral range: no outgoing connection can take it, also
# while the fault tests have the cluster halted, and no test server binds there (they ask for
# port 0, which the kernel picks from the ephemeral range).
pg_free_port() {
  python3 - <<'PY' 2>/dev/null || echo 25432
import random, socket
lo, hi = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
ports = range(10000, lo) if lo > 11000 else range(hi + 1, 65536)
for _ in range(100):
    port = random.choice(ports)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then su postgres -s /bin/sh -c "$*"; else sh -c "$*"; fi
}

pg_cluster_start() {
  local bin; bin="$(pg_bin)"
  [ -n "$bin" ] || { echo "pg-cluster: PostgreSQL server binaries not found" >&2; return 1; }
  PG_CLUSTER_DIR="$(mktemp -d /tmp/cbp-pg.XXXXXX)"
  chmod 755 "$PG_CLUSTER_DIR"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$PG_CLUSTER_DIR"
  pg_as_owner "'$bin/initdb' -D '$PG_CLUSTER_DIR/data' -U postgres -A trust -E UTF8 --locale=C.UTF-8" >/dev/null
  # Another cluster (another checkout's test run) may take the port between the check and the
  # start: then another port.
  local port tries=0
  while :; do
    port="$(pg_free_port)"
    echo "$port" >"$PG_CLUSTER_DIR/port"
    pg_cluster_resume 2>/dev/null && break
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || { echo "pg-cluster: PostgreSQL did not start" >&2; return 1; }
  done
  export CBP_PG_HOST=127.0.0.1 CBP_PG_PORT="$port" CBP_PG_USER=postgres
  echo "pg-cluster: PostgreSQL on 127.0.0.1:$port"
}

# The cluster's server stopped at once (as a crash would: clients lose their connections) and
# started again on the same port with pg_cluster_resume; the data stays. The fault tests use
# these on a cluster of their own.
pg_cluster_halt() {
  pg_as_owner "'$(pg_bin)/pg_ctl' -D '$PG_CLUSTER_DIR/data' -m immediate -w stop" >/dev/null
}

pg_cluster_resume() {
  local port; port="$(cat "$PG_CLUSTER_DIR/port")"
  pg_as_owner "'$(pg_bin)/pg_ctl' -D '$PG_CLUSTER_DIR/data' -l '$PG_CLUSTER_DIR/pg.log' -w -o \"-p $port -k $PG_CLUSTER_DIR -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200\" start" >/dev/null
}

pg_cluster_stop() {
  [ -n "${PG_CLUSTER_DIR:-}" ] || return 0
  pg_as_owner "'$(pg_bin)/pg_ctl' -D '$PG_CLUSTER_DIR/data' -m fast stop" >/dev/null 2>&1 || true
  rm -rf "$PG_CLUSTER_DIR"
  PG_CLUSTER_DIR=""
}
