#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and sanitizers in build-fuzz/ and
# runs one of them over its seed corpus with the ElvanIR dictionary.
# Usage: scripts/fuzz.sh [target] [executions] [more libFuzzer flags...]
#   target: scan (default); executions: 1000000 (default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-scan}
runs=${2:-1000000}
shift $(($# < 2 ? $# : 2))

# clang alone does not bring the fuzzer and sanitizer runtimes (only recommended).
"$root/scripts/setup.sh" clang libclang-rt-14-dev libomp-14-dev

build="$root/build-fuzz"
export CCACHE_BASEDIR="$root"
# The fuzz targets link the host build of the GPU simulator; nvcc would hand
# clang's fuzzer flags to its gcc host compiler, which refuses them.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKORVO_FUZZ=ON -DKORVO_BUILD_TESTS=OFF -DKORVO_GPU_NVCC=OFF \
  -DKORVO_BUILD_BENCHMARKS=OFF -DKORVO_BUILD_EXAMPLES=OFF \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j "${KORVO_FUZZ_JOBS:-3}" --target "fuzz_$target"

seeds="$root/tests/fuzz/corpus/$target"
found="$build/corpus-$target"  # new inputs go here; the seeds stay as committed
mkdir -p "$found"
# Lexical errors are reported on the error stream: silence it for speed.
exec "$build/tests/fuzz/fuzz_$target" -runs="$runs" -dict="$root/tests/fuzz/elvanir.dict" \
  -artifact_prefix="$build/" -close_fd_mask=2 -print_final_stats=1 "$@" "$found" "$seeds"
