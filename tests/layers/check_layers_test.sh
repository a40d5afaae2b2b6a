#!/usr/bin/env bash
# scripts/check-layers.sh on small recorded listings (ninja -t deps form) of a made-up tree in
# /src, against the project's own table: what it must let through and what it must refuse.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
failures=0

# case NAME EXPECTED_STATUS EXPECTED_TEXT: the listing on stdin.
case_() {
  local name="$1" expected="$2" text="$3" status=0
  cat >"$work/$name.deps"
  "$check" --root "$work/src" --deps "$work/$name.deps" >"$work/$name.out" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" "$work/$name.out"; then
    echo "FAIL $name: status $status (expected $expected), output:"
    sed 's/^/  /' "$work/$name.out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

S="$work/src"
case_ downward 0 "every include follows the layers" <<EOF2
host/CMakeFiles/hostfw.dir/data/a.cpp.o: #deps 4, deps mtime 1 (VALID)
    $S/host/data/a.cpp
    /usr/include/stdio.h
    $S/rtl/variant.h
    $S/protocol/client.h
appserver/core/CMakeFiles/nbpdecom-server.dir/__/main.cpp.o: #deps 3, deps mtime 1 (VALID)
    $S/appserver/main.cpp
    $S/appserver/services/process/ledger.h
    $S/appserver/core/log.h
tests/x/CMakeFiles/t.dir/t.cpp.o: #deps 3, deps mtime 1 (VALID)
    $S/tests/x/t.cpp
    $S/appserver/core/log.h
    $S/host/data/a.h
host/CMakeFiles/hostfw.dir/hostfw_autogen/mocs_compilation.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/build/default/host/hostfw_autogen/mocs_compilation.cpp
    $S/host/ui/form.h
EOF2
case_ upward 1 "rtl/variant.cpp (rtl) includes host/data/a.h (host), which rtl may not use" <<EOF2
rtl/CMakeFiles/cbprtl.dir/variant.cpp.o: #deps 3, deps mtime 1 (VALID)
    $S/rtl/variant.cpp
    $S/rtl/variant.h
    $S/host/data/a.h
EOF2
case_ host-to-server 1 "host/remote/c.cpp (host) includes appserver/core/log.h (appserver/core)" <<EOF2
host/CMakeFiles/hostfw.dir/remote/c.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/host/remote/c.cpp
    $S/appserver/core/log.h
EOF2
case_ server-to-host 1 "appserver/services/p.cpp (appserver/services) includes host/data/a.h (host)" <<EOF2
appserver/services/CMakeFiles/s.dir/p.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/appserver/services/p.cpp
    $S/host/data/a.h
EOF2
case_ core-to-services 1 "appserver/core/d.cpp (appserver/core) includes appserver/services/x.h" <<EOF2
appserver/core/CMakeFiles/c.dir/d.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/appserver/core/d.cpp
    $S/appserver/services/x.h
EOF2
case_ generated-source 1 "(gnlibre) includes process/f.h (process)" <<EOF2
gnlibre/CMakeFiles/gnlibre.dir/gnlibre_autogen/mocs_compilation.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/build/default/gnlibre/gnlibre_autogen/mocs_compilation.cpp
    $S/process/f.h
EOF2
case_ unknown-folder 1 "includes newdir/y.h, which is in no unit" <<EOF2
host/CMakeFiles/hostfw.dir/e.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/host/e.cpp
    $S/newdir/y.h
EOF2
case_ protocol-to-gnlibre 1 "protocol/m.cpp (protocol) includes gnlibre/g.h (gnlibre)" <<EOF2
protocol/CMakeFiles/p.dir/m.cpp.o: #deps 2, deps mtime 1 (VALID)
    $S/protocol/m.cpp
    $S/gnlibre/g.h
EOF2
case_ nothing-recorded 2 "no dependencies recorded" </dev/null

[ "$failures" -eq 0 ]
