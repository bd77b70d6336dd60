#!/usr/bin/env bash
# Formats the project's C and C++ sources with clang-format after
# .clang-format; with --check it changes nothing, names the files that differ
# and fails. Tables kept aligned by hand sit between "// clang-format off" and
# "// clang-format on".
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "format: $format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

# The sources under version control; outside a git checkout, those of the tree.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$format" -i
  exit 0
fi

# clang-format's replacements name the file only when it would change it.
differ=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" sh -c 'for f; do "$0" --output-replacements-xml "$f" | grep -q "<replacement " && echo "$f"; done; true' "$format" |
  sort)
if [ -n "$differ" ]; then
  echo "format: these files differ from .clang-format (run scripts/format.sh):" >&2
  echo "$differ" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format asks"
