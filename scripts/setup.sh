#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing,
# and the pinned pybind11 into build/_deps when it is not there yet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build g++ ccache
  libeigen3-dev libfmt-dev rapidjson-dev
  # LAPACK and BLAS on GNU's OpenMP runtime, the one the library runs on
  # (the Hermitian decompositions); Debian's NumPy then runs on it too
  libopenblas0-openmp
  python3-dev python3-numpy python3-pytest python3-scipy
  # pip fetches pybind11 (below); venv and pip make the NumPy 2 test venv
  python3-pip python3-venv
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

# pybind11 reads NumPy 2's arrays from 2.12 on; Debian 12 ships 2.10, which
# reads them wrong. The release cmake/KorvoPython.cmake pins comes from the
# package index into the build folder, once: later builds need no network.
pybind11_version="$(sed -n 's/^set(KORVO_PYBIND11_VERSION \([0-9.]*\)).*/\1/p' "$root/cmake/KorvoPython.cmake")"
# The wheel's hash, checked by pip: a changed version needs its new hash here.
pybind11_hash=237c41e29157b962835d356b370ededd57594a26d5894a795960f0047cb5caf5
pybind11_dir="$root/build/_deps/pybind11-$pybind11_version"
if [ ! -e "$pybind11_dir/pybind11/share/cmake/pybind11/pybind11Config.cmake" ]; then
  echo "setup: installing pybind11 $pybind11_version into build/_deps"
  rm -rf "$pybind11_dir.partial"
  mkdir -p "$pybind11_dir.partial"
  echo "pybind11==$pybind11_version --hash=sha256:$pybind11_hash" >"$pybind11_dir.partial.txt"
  /usr/bin/python3 -m pip install --quiet --disable-pip-version-check --root-user-action=ignore \
    --no-deps --no-compile --only-binary=:all: --target "$pybind11_dir.partial" -r "$pybind11_dir.partial.txt"
  rm -f "$pybind11_dir.partial.txt"
  mv "$pybind11_dir.partial" "$pybind11_dir"
fi
