#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache
  libeigen3-dev libfmt-dev rapidjson-dev pybind11-dev
  # LAPACK and BLAS on GNU's OpenMP runtime, the one the library runs on
  # (the Hermitian decompositions); Debian's NumPy then runs on it too
  libopenblas0-openmp
  python3-dev python3-numpy python3-pytest python3-scipy
  python3-qutip  # test-only: the outside reference for brisane's channels
  libgtest-dev libgmock-dev libbenchmark-dev
  # test-only: a library on LLVM's OpenMP runtime, and a copy of that runtime
  # under another name, loaded beside the modules (which use GNU's)
  libomp-14-dev patchelf
  clang-14
)
# The ThreadSanitizer check needs clang and LLVM's OpenMP runtime; other
# callers may name further packages (the fuzz build adds clang and its runtimes).
if [ "${1:-}" = "--tsan" ]; then
  packages+=(clang-14 libomp-14-dev)
else
  packages+=("$@")
fi

# The GPU simulator takes Thrust from the CUDA toolkit where there is one.
if [ ! -e /usr/local/cuda/include/cccl/thrust/version.h ] && [ ! -e /usr/local/cuda/include/thrust/version.h ]; then
  packages+=(libthrust-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
