#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer variants, runs
# every test under a virtual X display and each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

# The sources as .clang-format asks, before anything is built.
echo "=== format"
scripts/format.sh --check

jobs=$(nproc)
fuzz_seconds=${KORVI_FUZZ_SECONDS:-20}
status=0

for preset in default asan; do
  echo "=== build $preset"
  scripts/build.sh "$preset" -DKORVI_WERROR=ON
done
# ThreadSanitizer runs the tests labelled tsan, each a whole test program of
# the platform layer, the pen library or the camera pen driver, whose threads,
# queues and cancellable device handles it is there to check (see
# korvi_discover_tests in tests/CMakeLists.txt). The target tsan_programs
# builds them.
echo "=== build tsan"
scripts/build.sh tsan -DKORVI_WERROR=ON -- --target tsan_programs

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A test that fails is run once more, so that one stalled run on a loaded
# machine does not fail the whole suite; ctest's output shows the first
# failure, and the suite ends with the list of the tests that passed only on
# their second run (each one a fault to find, not noise).
flaky=()
declare -A labels=([default]='' [asan]='' [tsan]='-L tsan')
run_ctest() {
  # shellcheck disable=SC2086  # the label option is two words or none
  xvfb-run -a -s "-screen 0 1920x1200x24 -dpi 96" \
    ctest --test-dir "build/$1" --output-on-failure -j "$jobs" --timeout 600 ${labels[$1]} "${@:2}"
}
# The names in ctest's list of failed tests; none when it wrote no list (all
# passed), which must not end the script under set -e and pipefail.
failed_tests() {
  if [ -f "$1" ]; then
    cut -d: -f2- "$1" | sort
  fi
}
for preset in default asan tsan; do
  echo "=== test $preset"
  failed_log="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  if ! run_ctest "$preset"; then
    first=$(failed_tests "$failed_log")
    if [ -z "$first" ]; then
      status=1  # ctest itself failed: nothing to run again
      continue
    fi
    echo "=== test $preset: once more, the $(wc -l <<<"$first") that failed"
    # --rerun-failed reads ctest's list of the first run's failures; a rerun
    # that passes leaves that list as it was.
    second=
    if ! run_ctest "$preset" --rerun-failed; then
      status=1
      second=$(failed_tests "$failed_log")
    fi
    while IFS= read -r name; do
      [ -n "$name" ] && flaky+=("$preset: $name")
    done < <(comm -23 <(printf '%s\n' "$first") <(printf '%s\n' "$second"))
  fi
done

echo "=== fuzz"
scripts/build.sh fuzz
for target in build/fuzz/bin/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  echo "--- $name (${fuzz_seconds}s)"
  if ! "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 "$work" > "build/fuzz/$name.log" 2>&1; then
    echo "fuzz target $name failed:"
    tail -n 60 "build/fuzz/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "build/fuzz/$name.log" | tail -n 2
  fi
  rm -rf "$work"
done

echo "=== tests that failed once and passed on their second run: ${#flaky[@]}"
for name in "${flaky[@]}"; do
  echo "  $name"
done

if [ $status -ne 0 ]; then
  echo "FAILED"
else
  echo "All tests passed"
fi
exit $status
