#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL cluster, runs every test.
# Usage: ./test.sh [preset] [extra ctest arguments]   (preset: default, ci = warnings as errors, or asan)
set -euo pipefail
cd "$(dirname "$0")"

preset="${1:-default}"
shift || true

./scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
# The layers as the compiler recorded the includes (cmake/layers.txt).
./scripts/check-layers.sh "build/$preset"

# shellcheck source=scripts/pg-cluster.sh
source ./scripts/pg-cluster.sh
pg_cluster_start
trap pg_cluster_stop EXIT

export QT_QPA_PLATFORM=offscreen
# The sanitizer builds: leaks of third-party drivers are listed in one file.
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
set +e
# Passed tests are kept in the log only; failures, the label times and the summary are shown.
ctest --preset "$preset" -j "$(nproc)" --timeout 600 "$@" >build/ctest-last.log 2>&1
status=$?
set -e
grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' build/ctest-last.log \
  | grep -vE '^(Test project| *Start |$)' || true
exit "$status"
