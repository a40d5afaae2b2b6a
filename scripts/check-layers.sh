#!/usr/bin/env bash
# The layers as the compiler saw them: every object's dependencies (ninja -t deps on the build
# directory) checked against cmake/layers.txt. Fails, naming the source and the header, on an
# include that points up a layer or across where the table forbids it, or on a header of the
# tree in no unit of the table. Run by test.sh after the build.
# Usage: scripts/check-layers.sh [BUILD_DIR]   (default build/default)
#        scripts/check-layers.sh --deps FILE --root DIR [--table FILE]   (a recorded listing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
table="$root/cmake/layers.txt"
deps=""
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --deps) deps="$2"; shift 2 ;;
    --root) root="$(cd "$2" && pwd)"; shift 2 ;;
    --table) table="$2"; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
if [ -z "$deps" ]; then
  build="$(cd "${build:-$root/build/default}" && pwd)"
  listing="$(mktemp)"
  trap 'rm -f "$listing"' EXIT
  ninja -C "$build" -t deps >"$listing"
  deps="$listing"
fi
[ -n "$build" ] || build="$root/build"

awk -v root="$root/" -v build="$build/" -v tablefile="$table" '
function unitOf(rel,   best, u) {
  best = ""
  for (u in allowed)
    if ((rel == u || index(rel, u "/") == 1) && length(u) > length(best))
      best = u
  return best
}
function may(from, to,   n, i, list) {
  if (from == to || allowed[from] == "*")
    return 1
  n = split(allowed[from], list, " ")
  for (i = 1; i <= n; i++)
    if (list[i] == to)
      return 1
  return 0
}
function inTree(path) {
  return index(path, root) == 1 && index(path, build) != 1
}
BEGIN {
  while ((getline line < tablefile) > 0) {
    sub(/#.*/, "", line)
    if (line !~ /:/)
      continue
    unit = line; sub(/:.*/, "", unit); gsub(/[ \t]/, "", unit)
    list = line; sub(/^[^:]*:/, "", list); gsub(/^[ \t]+|[ \t]+$/, "", list)
    allowed[unit] = list
  }
  if (length(allowed) == 0) {
    print "check-layers: no units in " tablefile > "/dev/stderr"
    exit 2
  }
  bad = 0
}
/^[^ ]/ {
  objects++
  object = $1; sub(/:$/, "", object)
  first = 1; from = ""; source = ""
  next
}
/^    / {
  path = $1
  if (path !~ /^\//)
    path = build path
  if (first) {
    first = 0
    if (inTree(path)) {
      source = substr(path, length(root) + 1)
      from = unitOf(source)
    } else {
      # A generated source (moc, resources): the unit of the folder that builds it.
      source = object
      dir = object; sub(/\/?CMakeFiles\/.*/, "", dir)
      from = dir == "" ? "" : unitOf(dir)
    }
    if (from == "" && inTree(path)) {
      print "check-layers: " source " is in no unit of " tablefile
      bad++
    }
    next
  }
  if (from == "" || !inTree(path))
    next
  header = substr(path, length(root) + 1)
  to = unitOf(header)
  key = source SUBSEP header
  if (key in seen)
    next
  seen[key] = 1
  if (to == "") {
    print "check-layers: " source " (" from ") includes " header ", which is in no unit"
    bad++
  } else if (!may(from, to)) {
    print "check-layers: " source " (" from ") includes " header " (" to "), which " from " may not use"
    bad++
  }
}
END {
  if (objects == 0) {
    print "check-layers: no dependencies recorded (is the build directory built with Ninja?)"
    exit 2
  }
  if (bad > 0) {
    print "check-layers: " bad " include(s) against the layers of " tablefile
    exit 1
  }
  print "check-layers: every include follows the layers"
}
' "$deps"
