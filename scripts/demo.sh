#!/usr/bin/env bash
# Builds the library and the three Python modules (not the tests and
# benchmarks: scripts/test.sh builds those) and runs the Python demo with
# Debian's interpreter.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" korvo_core korvo ambrel brisane
PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$root/examples/variational_demo.py"
