#!/usr/bin/env bash
# Installs what is missing, builds, starts nbpdecom-server on a fresh SQLite demo database and
# runs the main job: with a display, hostapp with the plug-in signed in as the demo user;
# without one (or with --batch), one whole disbursement in hostapp's headless batch mode.
# Everything it started is stopped when it ends, also on Ctrl-C.
#
# Usage: ./run.sh [--gui | --batch] [hostapp options]
#   ./run.sh --batch --where "NUM_CUOT > 2" --amount 50000 --screenshot run.png
#   ./run.sh --batch --help          (every option of hostapp)
# Settings: CBP_DEMO_LOANS (demo size, default 2000), CBP_RUN_DATABASE (keep the database in
# this file instead of a throwaway one), CBP_DEMO_PASSWORD (demo user's password).
set -euo pipefail
cd "$(dirname "$0")"

mode=""
args=()
for a in "$@"; do
  case "$a" in
    --gui) mode=gui ;;
    --batch) mode=batch ;;
    --help|-h) args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done
if [ -z "$mode" ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then mode=gui; else mode=batch; fi
fi

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target nbpdecom-server hostapp CBpDecom >/dev/null
bin="$PWD/build/default/bin"

for a in "${args[@]}"; do
  if [ "$a" = "--help" ] || [ "$a" = "-h" ]; then
    "$bin/hostapp" --help
    exit 0
  fi
done

work="$(mktemp -d)"
server_pid=""
stop_all() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_all EXIT
trap 'echo; echo "run.sh: interrupted" >&2; exit 130' INT TERM

database="${CBP_RUN_DATABASE:-$work/demo.sqlite}"
"$bin/nbpdecom-server" --database "$database" --demo --listen 127.0.0.1 --port 0 --quiet \
  >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 600); do
  port="$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.out" 2>/dev/null)"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: nbpdecom-server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
echo "run.sh: nbpdecom-server on 127.0.0.1:$port, database $database"

export CBP_PASSWORD="${CBP_DEMO_PASSWORD:-demo}"
session=(--server "127.0.0.1:$port" --user "${CBP_DEMO_USER:-DEMO}" --company 1)
set +e
if [ "$mode" = gui ]; then
  "$bin/hostapp" "${session[@]}" "${args[@]}"
else
  "$bin/hostapp" --batch "${session[@]}" "${args[@]}"
fi
status=$?
set -e
exit "$status"
