#!/usr/bin/env bash
# Builds the library with clang 14 under ThreadSanitizer (against LLVM's
# OpenMP runtime, which the sanitizer understands) and computes one 10-qubit
# unitary on several threads; then LAPACK-backed calls on a team beside the
# library's loops, with OpenBLAS (built on GNU's runtime) loaded into the
# process. A race makes the sanitizer fail the run. OpenBLAS is not
# instrumented: the sanitizer sees neither its races nor its accesses.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --tsan
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKORVO_TSAN_UNITARY=ON -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCHMARKS=OFF -DKORVO_BUILD_EXAMPLES=OFF
cmake --build "$build" --target tsan_unitary tsan_lapack -j "${KORVO_JOBS:-3}"
for program in tsan_unitary tsan_lapack; do
  OMP_NUM_THREADS="${OMP_NUM_THREADS:-4}" TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}" \
    "$build/$program"
done
