#!/usr/bin/env bash
# Configures and builds Quorvel in build/ (after the set-up). Extra arguments go to the build tool.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${QUORVEL_BUILD:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
jobs="${QUORVEL_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs" "$@"
