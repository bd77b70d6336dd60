#!/usr/bin/env bash
# Configures and builds one preset:
#   scripts/build.sh [default|asan|tsan|fuzz] [configure args] [-- build args]
# e.g. scripts/build.sh tsan -DKORVI_WERROR=ON -- --target tsan_programs
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
configure=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  configure+=("$1")
  shift
done
[ $# -gt 0 ] && shift  # the "--"
cmake --preset "$preset" "${configure[@]}"
cmake --build --preset "$preset" "$@"
