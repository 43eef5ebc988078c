#!/usr/bin/env bash
# Builds the toolkit and runs every test: the C++ suites through ctest, then
# the Python suites with Debian's interpreter, under Debian's NumPy and again
# under NumPy 2 in build/venv-numpy2.
#
#   scripts/test.sh             the normal build and every suite
#   scripts/test.sh --sanitize  the C++ suites only, built into build-sanitize/
#                               under AddressSanitizer + UndefinedBehaviorSanitizer
#                               (the Python modules are not built there)
#                               (slow: not part of CI; KORVO_JOBS caps the build jobs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KORVO_JOBS:-$(nproc 2>/dev/null || echo 2)}"
if [[ "${1:-}" == "--sanitize" ]]; then
  "$root/scripts/setup.sh"
  # Null checks stay recoverable so that the suppression list below can
  # reach them; halt_on_error still stops at any report it does not list.
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=null"
  flags+=" -fno-omit-frame-pointer -g"
  cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DKORVO_BUILD_BENCHMARKS=OFF -DKORVO_BUILD_EXAMPLES=OFF -DKORVO_BUILD_PYTHON=OFF \
    -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
  cmake --build "$root/build-sanitize" --parallel "$jobs"
  # Sanitized frames are several times larger: the deepest nesting the
  # library accepts needs more than the default 8 MB stack under them.
  ulimit -S -s 65536 2>/dev/null || ulimit -S -s unlimited 2>/dev/null || true
  # Thrust binds references through null execution-policy pointers (an idiom
  # of that library's headers); the list names those headers and nothing else.
  # Frames are kept after return, so a lazy expression or a reference that
  # outlives the function it points into is a report, not a lucky read.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan-suppressions.txt" \
    ctest --test-dir "$root/build-sanitize" --output-on-failure --parallel "$jobs" --timeout 600
  exit 0
fi
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
if compgen -G "$root/tests/python/test_*.py" >/dev/null; then
  PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" \
    /usr/bin/python3 -m pytest -q "$root/tests/python"
  # Again under NumPy 2, in a venv of the same interpreter (scripts/numpy2_venv.sh).
  numpy2_python="$("$root/scripts/numpy2_venv.sh")"
  PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" \
    "$numpy2_python" -m pytest -q "$root/tests/python"
fi
