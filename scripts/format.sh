#!/usr/bin/env bash
# Formats the tracked C++ sources with the repository's .clang-format (Debian's clang-format).
# Usage: scripts/format.sh            reformat every file in place
#        scripts/format.sh --check    list the files that differ from their formatting and
#                                     exit 1 if there is any; nothing is changed
# CLANG_FORMAT names another binary (the default is clang-format, version 14 on Debian 12;
# other versions may format some constructs differently).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh --format
cf="${CLANG_FORMAT:-clang-format}"

if [[ $check -eq 0 ]]; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 -r -P "$(nproc)" -n 16 "$cf" -i --style=file
  exit 0
fi

differ=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -r -P "$(nproc)" -n 16 sh -c '
  cf=$0
  for f in "$@"; do
    "$cf" --style=file "$f" | cmp -s - "$f" || echo "$f"
  done' "$cf" | sort)
if [[ -n "$differ" ]]; then
  echo "$differ"
  echo "format: $(echo "$differ" | wc -l) files differ from .clang-format (scripts/format.sh fixes them)" >&2
  exit 1
fi
echo "format: every file matches .clang-format"
