#!/usr/bin/env bash
# Builds the toolkit and runs every test: the C++ suites through ctest, then
# the Python suites with Debian's interpreter.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
if compgen -G "$root/tests/python/test_*.py" >/dev/null; then
  PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" \
    /usr/bin/python3 -m pytest -q "$root/tests/python"
fi
