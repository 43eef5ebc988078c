#!/usr/bin/env bash
# Builds the toolkit and runs the demo program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
"$root/build/examples/demo"
