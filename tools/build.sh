#!/bin/bash
# Builds the shell for this machine: build/release/src/velmo-time-horlo.
# Extra arguments go to CMake, e.g. -DVELMO_PLATFORM_ORIGIN=https://www.velmo.example
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_TESTS=OFF -DVELMO_BENCH=OFF "$@"
cmake --build "$root/build/release" -j"$(nproc)"
