#!/bin/bash
# Opens the shell on the stand-in platform's demo panel, on this machine's display
# (or a virtual one when there is none). Builds the test configuration first.
# Needs root, like the tests: the stand-in's certificate authority is trusted only
# inside a private mount namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -C "$root/tools/test-settings.cmake" >/dev/null
cmake --build "$root/build/test" -j"$(nproc)" --target velmo-time-horlo
outer_display=${DISPLAY:-}
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
exec "$root/tests/run-sandboxed.sh" bash -c '
  # Show the window on the caller'"'"'s display when there is one.
  if [ -n "$2" ]; then export DISPLAY="$2"; fi
  VELMO_SHARED_SIGNIN=0 "$1/build/test/src/velmo-time-horlo"
' demo "$root" "$outer_display"
