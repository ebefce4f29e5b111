#!/bin/bash
# Builds the test configurations and runs every test: unit tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer) and the end-to-end stories in the
# sandbox of tests/run-sandboxed.sh (needs root for its private mount namespace).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# The stand-in's port is part of the test builds' platform origin, whose host names are those
# of tools/test-hosts.env (tools/test-settings.cmake reads both).
port=${VELMO_STANDIN_PORT:-47443}
export VELMO_STANDIN_PORT=$port
settings=(-C "$root/tools/test-settings.cmake" -DVELMO_WERROR=ON)

# Formatting is part of the build: a file clang-format would change fails the run.
find "$root" -path "$root/build" -prune -o -path "$root/.git" -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror

cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Debug "${settings[@]}" >/dev/null
cmake --build "$root/build/test" -j"$jobs"
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_BENCH=OFF \
  "${settings[@]}" >/dev/null
cmake --build "$root/build/asan" -j"$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$root/tests/run-sandboxed.sh" bash -c '
  set -e
  ctest --test-dir "$1/build/asan" -L unit -j"$2" --output-on-failure
  ctest --test-dir "$1/build/test" -L unit -j"$2" --output-on-failure
  ctest --test-dir "$1/build/test" -L e2e --output-on-failure
  # The same stories once more with the sanitizer build of the shell; the rig fails a test
  # whose shell printed a sanitizer report.
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" ctest --test-dir "$1/build/asan" -L e2e --output-on-failure
' run-tests "$root" "$jobs"
