# Sourced by test.sh and run.sh: a throwaway PostgreSQL cluster on a free loopback port.
# PostgreSQL refuses to run as root, so as root the server runs as the postgres user.

pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && echo "$d"; done | sort -V | tail -n 1
}

pg_free_port() {
  python3 - <<'PY' 2>/dev/null || echo 55432
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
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
  local port; port="$(pg_free_port)"
  pg_as_owner "'$bin/initdb' -D '$PG_CLUSTER_DIR/data' -U postgres -A trust -E UTF8 --locale=C.UTF-8" >/dev/null
  echo "$port" >"$PG_CLUSTER_DIR/port"
  pg_cluster_resume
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
