#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to ctest (e.g. -R Curve).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
build="${QUORVEL_BUILD:-$root/build}"
cd "$build"
ctest --output-on-failure -j "${QUORVEL_JOBS:-$(nproc)}" "$@"
