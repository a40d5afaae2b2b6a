#!/usr/bin/env bash
# Installs the Debian packages the project needs; only what is missing. Safe to run again.
# Usage: scripts/install-deps.sh [--fuzz] [--format] [--bench]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc
  libqt6printsupport6 libxkbcommon-dev libgl-dev
  libsqlite3-dev libpq-dev libsystemd-dev libboost1.81-dev libsimdjson-dev nlohmann-json3-dev libsodium-dev libssl-dev libcsv-dev
  libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql xvfb xauth poppler-utils fonts-liberation2 openssl
  qt6-translations-l10n
  odbc-postgresql libsqliteodbc
  nginx pgbouncer
)

# --fuzz: also the compiler and runtime of the fuzz preset (scripts/fuzz.sh);
# --format: the formatter of scripts/format.sh;
# --bench: the outside load generator and the reference server of bench_appserver_load (the
# benchmark runs nginx on its own; where a service manager runs, the package also starts its
# system service on port 80).
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --format) packages+=(clang-format) ;;
    --bench) packages+=(wrk nginx) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "install-deps: installing ${missing[*]}"
# The servers the tests start on their own (PostgreSQL, nginx, pgbouncer) are not started as
# system services by their packages: a port already taken would fail the install, and nothing
# here needs them running. Debian's own switch for that is policy-rc.d answering 101.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
