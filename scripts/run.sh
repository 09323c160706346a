#!/usr/bin/env bash
# Sets up, builds and starts Quorvel. Arguments go to the program (e.g. --classic).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" --target quorvel
exec "${QUORVEL_BUILD:-$root/build}/quorvel" "$@"
