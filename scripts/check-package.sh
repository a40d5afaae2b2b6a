#!/usr/bin/env bash
# Builds the .deb from a build folder that is already built (CPack installs it, nothing is
# compiled) and checks it: its name and declared dependencies, the files it holds, the
# maintainer scripts, the systemd unit (statically, and with systemd-analyze where there is
# one), and that the server it carries runs from the unpacked tree.
# Usage: scripts/check-package.sh [build folder]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/ci}"

fail() {
  echo "check-package: $*" >&2
  exit 1
}

rm -f "$build"/cbpdecom_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$build"/cbpdecom_*.deb)
echo "check-package: $deb ($(du -h "$deb" | cut -f1))"

info=$(dpkg-deb -I "$deb")
grep -q '^ Package: cbpdecom$' <<<"$info" || fail "package name"
grep -q '^ Maintainer: .*<.*@.*>' <<<"$info" || fail "maintainer contact"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
# Named by hand (loaded by name) and found by dpkg-shlibdeps (linked).
for dep in libqt6sql6-sqlite libqt6sql6-psql libc6 libqt6core6 libqt6widgets6 libpq5 \
  libsodium23 libsqlite3-0 libssl3 libsystemd0; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "no dependency on $dep: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/nbpdecom-server usr/bin/hostapp usr/lib/cbpdecom/libCBpDecom.so \
  usr/lib/cbpdecom/libhostfw.so usr/lib/cbpdecom/libcbprtl.so usr/lib/cbpdecom/libcbpdatacore.so \
  usr/lib/systemd/system/nbpdecom-server.service usr/lib/sysusers.d/nbpdecom.conf \
  usr/share/cbpdecom/schema/sqlite/schema.sql usr/share/cbpdecom/schema/pg/schema.sql \
  usr/share/doc/cbpdecom/operations.md; do
  grep -qx "./$f" <<<"$contents" || fail "missing $f"
done
# Nothing of the build or the tests.
if grep -E '/(test_|bench_)|build/' <<<"$contents"; then
  fail "files of the build or the tests in the package"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/tree"
dpkg-deb -e "$deb" "$root/control"
for script in postinst prerm postrm; do
  [ -x "$root/control/$script" ] || fail "$script missing or not executable"
  sh -n "$root/control/$script" || fail "$script does not parse"
done

unit="$root/tree/usr/lib/systemd/system/nbpdecom-server.service"
for line in 'Type=notify' 'ExecStart=/usr/bin/nbpdecom-server .*' 'User=nbpdecom' \
  'StateDirectory=nbpdecom' 'ProtectSystem=strict' 'NoNewPrivileges=yes' 'PrivateTmp=yes' \
  'CapabilityBoundingSet=' 'WantedBy=multi-user.target'; do
  grep -qx "$line" "$unit" || fail "the unit has no $line"
done
grep -q '^u nbpdecom ' "$root/tree/usr/lib/sysusers.d/nbpdecom.conf" || fail "sysusers entry"

if command -v systemd-analyze >/dev/null; then
  # The unit as it is, but naming the unpacked server (verify checks that it exists). Any
  # remark fails the check: verify answers 0 for a directive it ignores.
  mkdir "$root/unit"
  sed "s|/usr/bin/nbpdecom-server|$root/tree/usr/bin/nbpdecom-server|" "$unit" \
    >"$root/unit/nbpdecom-server.service"
  remarks=$(systemd-analyze verify "$root/unit/nbpdecom-server.service" 2>&1) ||
    fail "systemd-analyze verify: $remarks"
  [ -z "$remarks" ] || fail "systemd-analyze verify: $remarks"
  systemd-analyze security --offline=yes "$root/unit/nbpdecom-server.service" 2>/dev/null |
    sed -n 's/^→ /check-package: /p' || true
else
  echo "check-package: no systemd-analyze here; the unit was checked statically only"
fi

env -u LD_LIBRARY_PATH "$root/tree/usr/bin/nbpdecom-server" --help >/dev/null ||
  fail "the packaged server does not run"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/tree/usr/bin/hostapp" --help >/dev/null ||
  fail "the packaged hostapp does not run"
echo "check-package: ok"
