#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL cluster, runs every test.
# Usage: ./test.sh [preset] [extra ctest arguments]   (preset: default or asan)
set -euo pipefail
cd "$(dirname "$0")"

preset="${1:-default}"
shift || true

./scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

# shellcheck source=scripts/pg-cluster.sh
source ./scripts/pg-cluster.sh
pg_cluster_start
trap pg_cluster_stop EXIT

export QT_QPA_PLATFORM=offscreen
set +e
ctest --preset "$preset" -j "$(nproc)" --timeout 600 "$@" 2>&1 | tee build/ctest-last.log \
  | grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
status=${PIPESTATUS[0]}
set -e
echo "---- ctest summary ----"
grep -E 'tests passed|tests failed|Total Test time' build/ctest-last.log || true
sed -n '/The following tests FAILED/,$p' build/ctest-last.log
exit "$status"
