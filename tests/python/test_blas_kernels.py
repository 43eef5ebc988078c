"""Dense products on the system's BLAS at each instruction set it may choose.

Each case runs in a child that imports the modules before NumPy: the library
then loads Debian's OpenBLAS first, and its kernels follow the processor's
instruction set (OpenBLAS alone falls back to its oldest kernels on a model
newer than its release); OPENBLAS_CORETYPE caps them, as on a processor
without AVX-512, AVX2 or AVX. At each cap, Kraus.evolve (four products, one
one of a side below a coarse product, one above) gives the channel's image
within rounding of NumPy's, and the same bits on one thread and on four."""

import json

import numpy as np
import pytest

from capabilities import absent
from children import run_script

CHILD = r"""
import ctypes, hashlib, json, os, sys
import ambrel, brisane, korvo
import numpy as np

saved = np.load(sys.argv[1])
ops, rho = [saved["a"], saved["b"]], saved["rho"]
image = brisane.Kraus(ops).evolve(brisane.DensityMatrix(rho)).ndarray()
expected = sum(k @ rho @ k.conj().T for k in ops)
blas = ctypes.CDLL(os.environ["KORVO_TEST_OPENBLAS"], mode=os.RTLD_NOLOAD | os.RTLD_NOW)
blas.openblas_get_corename.restype = ctypes.c_char_p
print(json.dumps({"kernels": blas.openblas_get_corename().decode(),
                  "error": float(np.abs(image - expected).max()),
                  "bits": hashlib.sha256(np.ascontiguousarray(image).tobytes()).hexdigest()}))
"""

OPENBLAS = "/usr/lib/x86_64-linux-gnu/openblas-openmp/libopenblas.so.0"


def flags():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def inputs(side, folder):
    """A channel of two operators (the blocks of an isometry) and a density matrix, made here: NumPy's
    products in a child would run on OpenBLAS's threads, whose bits vary with their count."""
    rng = np.random.default_rng(side)
    v, _ = np.linalg.qr(rng.standard_normal((2 * side, side)) + 1j * rng.standard_normal((2 * side, side)))
    g = rng.standard_normal((side, side)) + 1j * rng.standard_normal((side, side))
    rho = g @ g.conj().T
    path = folder / f"inputs{side}.npz"
    np.savez(path, a=v[:side], b=v[side:], rho=rho / np.trace(rho).real)
    return str(path)


def run(path, threads, coretype):
    result = run_script(CHILD, path, timeout=300,
                        env={"OMP_NUM_THREADS": str(threads), "OPENBLAS_CORETYPE": coretype,
                             "KORVO_TEST_OPENBLAS": OPENBLAS})
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1])


@pytest.mark.parametrize("coretype", [None, "Haswell", "Sandybridge", "Prescott"])
@pytest.mark.parametrize("side", [256, 512])
def test_products_at_each_instruction_set(coretype, side, tmp_path):
    have = flags()
    needs = {"Haswell": {"avx2", "fma"}, "Sandybridge": {"avx"}}.get(coretype, set())
    if not needs <= have:
        absent(f"the processor's {', '.join(sorted(needs - have))}")
    path = inputs(side, tmp_path)
    one, four = run(path, 1, coretype), run(path, 4, coretype)
    if coretype is not None:
        assert one["kernels"] == coretype
    elif "avx512f" in have:
        assert one["kernels"] in ("SkylakeX", "Cooperlake", "SapphireRapids")
    elif {"avx2", "fma"} <= have:
        assert one["kernels"] != "Prescott"
    assert one["error"] < 1e-13
    assert one["bits"] == four["bits"]
    assert one["kernels"] == four["kernels"]
