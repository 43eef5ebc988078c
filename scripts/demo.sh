#!/usr/bin/env bash
# Builds the toolkit and runs the Python demo with Debian's interpreter.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$root/examples/variational_demo.py"
