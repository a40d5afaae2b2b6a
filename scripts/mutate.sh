#!/usr/bin/env bash
# Mutation check, run by hand (not in CI): each mutation under scripts/mutations/ is applied
# alone to a scratch worktree of the committed tree, the targets it names are built and the
# tests it names run (ctest -R); a mutant is killed when a test fails (or it does not build).
#
# Usage: scripts/mutate.sh [--rev REV] [--jobs N] [NAME ...]
#   NAME   a mutation's file name without .mut (default: all of them)
#   --rev  the commit to mutate (default HEAD; uncommitted changes are not seen)
#
# A mutation file holds "key: value" lines, then the exact text to find (it must occur once
# in the file) and its replacement:
#   # what the mutant does
#   file: path/in/the/tree
#   tests: ctest -R regular expression
#   build: targets to build (default: all)
#   pg: yes                  (its tests need PostgreSQL: a throwaway cluster is started)
#   --- original
#   <exact lines>
#   --- mutant
#   <replacement lines, none to delete>
#   --- end
# A mutation whose original text is no longer in the file is "not applicable": its text is to
# be refreshed after the code moved.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rev=HEAD
jobs=4
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rev) rev="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/scripts/mutations/*.mut; do names+=("$(basename "$f" .mut)"); done
fi

# field FILE KEY: the value of a "key: value" line before the texts.
field() {
  awk -v k="$2" '/^--- original$/ { exit } index($0, k ": ") == 1 { print substr($0, length(k) + 3); exit }' "$1"
}
# section FILE NAME: the lines between "--- NAME" and the next "--- " line, kept exactly.
section() {
  awk -v s="--- $2" '$0 == s { on = 1; next } /^--- (original|mutant|end)$/ { on = 0 } on' "$1"
}

for n in "${names[@]}"; do
  m="$root/scripts/mutations/$n.mut"
  [ -f "$m" ] || { echo "mutate: no mutation $n ($m)" >&2; exit 2; }
  [ -n "$(field "$m" file)" ] && [ -n "$(field "$m" tests)" ] ||
    { echo "mutate: $n names no file or no tests" >&2; exit 2; }
done

scratch="$(mktemp -d /tmp/cbp-mutate.XXXXXX)"
src="$scratch/src"
need_pg=no
cleanup() {
  if declare -F pg_cluster_stop >/dev/null; then pg_cluster_stop; fi
  git -C "$root" worktree remove --force "$src" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$src" "$rev" >/dev/null 2>&1
echo "mutate: scratch tree of $(git -C "$src" rev-parse --short HEAD) in $src"

targets=()
for n in "${names[@]}"; do
  m="$root/scripts/mutations/$n.mut"
  read -r -a t <<<"$(field "$m" build)"
  targets+=("${t[@]}")
  [ "$(field "$m" pg)" = yes ] && need_pg=yes
done
build_args=()
if [ ${#targets[@]} -gt 0 ]; then
  mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
  build_args=(--target "${targets[@]}")
fi

build="$src/build/default"
(cd "$src" && cmake --preset default -DCBP_BUILD_BENCH=OFF) >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
echo "mutate: building ${targets[*]:-all} (-j $jobs)"
cmake --build "$build" -j "$jobs" "${build_args[@]}" >"$scratch/build.log" 2>&1 ||
  { tail -50 "$scratch/build.log"; echo "mutate: the unmutated tree does not build" >&2; exit 1; }

if [ "$need_pg" = yes ]; then
  # shellcheck source=scripts/pg-cluster.sh
  source "$root/scripts/pg-cluster.sh"
  pg_cluster_start
fi
export QT_QPA_PLATFORM=offscreen

# run_tests REGEX LOG: ctest on the scratch build; the failed tests' names on stdout.
run_tests() {
  local status=0
  (cd "$build" && ctest -R "$1" -j "$jobs" --timeout 600 --no-tests=error >"$2" 2>&1) ||
    status=$?
  [ "$status" -eq 0 ] && return 0
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$2" | sed 's/ *#.*//'
  grep -q 'No tests were found' "$2" && echo "(no test matches)"
  return 1
}

# Every named test passes on the unmutated tree, or a kill would mean nothing.
regex="$(for n in "${names[@]}"; do field "$root/scripts/mutations/$n.mut" tests; done |
  paste -sd '|')"
if ! failed="$(run_tests "$regex" "$scratch/baseline.log")"; then
  echo "mutate: tests fail on the unmutated tree:" >&2
  echo "$failed" >&2
  exit 1
fi

killed=0 survived=0 skipped=0
for n in "${names[@]}"; do
  m="$root/scripts/mutations/$n.mut"
  file="$(field "$m" file)"
  original="$(section "$m" original)"
  mutant="$(section "$m" mutant)"
  target="$src/$file"
  text="$(cat "$target" 2>/dev/null; printf x)"
  text="${text%x}"
  rest="${text#*"$original"}"
  if [ ! -f "$target" ] || [ -z "$original" ] || [ "$rest" = "$text" ]; then
    printf '%-48s not applicable (its text is not in %s)\n' "$n" "$file"
    skipped=$((skipped + 1))
    continue
  fi
  if [ "${rest#*"$original"}" != "$rest" ]; then
    printf '%-48s not applicable (its text is in %s more than once)\n' "$n" "$file"
    skipped=$((skipped + 1))
    continue
  fi
  printf '%s' "${text%%"$original"*}$mutant$rest" >"$target"
  read -r -a t <<<"$(field "$m" build)"
  if ! cmake --build "$build" -j "$jobs" ${t[@]:+--target "${t[@]}"} \
      >"$scratch/$n.build.log" 2>&1; then
    printf '%-48s killed (does not build)\n' "$n"
    killed=$((killed + 1))
  elif failed="$(run_tests "$(field "$m" tests)" "$scratch/$n.test.log")"; then
    printf '%-48s SURVIVED (tests: %s)\n' "$n" "$(field "$m" tests)"
    survived=$((survived + 1))
  else
    printf '%-48s killed by %s\n' "$n" "$(echo "$failed" | paste -sd ' ' | sed 's/ /, /g')"
    killed=$((killed + 1))
  fi
  git -C "$src" checkout -q -- "$file"
done
# The last mutant's objects are rebuilt from the restored source on the next build anyway.
[ "$skipped" -gt 0 ] && echo "$skipped not applicable"
echo "$killed killed, $survived survived"
[ "$survived" -eq 0 ]
