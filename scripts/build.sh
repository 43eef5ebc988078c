#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/: every
# target, or only the targets named on the command line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="${KORVO_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$root/build" --parallel "$jobs" ${1:+--target "$@"}
