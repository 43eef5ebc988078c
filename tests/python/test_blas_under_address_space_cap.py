"""Calls that reach OpenBLAS under an address-space cap that leaves less than one of its work buffers (128 MiB):
each runs, or is refused with the sized MemoryError, in a child killed past its time limit. OpenBLAS retries a
refused mapping of a buffer for ever, at its load and where more threads call it at once than it has buffers
for; the library maps them before its calls, where they fit."""

import re
import subprocess

import pytest

from test_memory_dense_calls import SIZED

CALLS = {
    "DensityMatrix.is_valid": ("brisane.DensityMatrix(brisane.StateVector(10))", "x.is_valid()"),
    "DensityMatrix.to_statevector": ("brisane.DensityMatrix(brisane.StateVector(10))", "x.to_statevector()"),
    "Kraus(Choi)": ("brisane.Choi(brisane.Kraus(unitary(4, 5)))", "brisane.Kraus(x)"),
    "SuperOp.evolve": ("[brisane.SuperOp(brisane.Kraus(unitary(5, 7))), brisane.DensityMatrix(5)]", "x[0].evolve(x[1])"),
    "Kraus.evolve": ("[brisane.Kraus([unitary(9, 1) / 2 ** 0.5, unitary(9, 2) / 2 ** 0.5]), brisane.DensityMatrix(9)]",
                     "x[0].evolve(x[1])"),
    "Matrix.L2": ("brisane.Matrix(unitary(10, 3))", "x.L2()"),
}

CHILD = """
import os, pathlib, resource, sys
import numpy as np
import brisane, korvo
from children import cap_address_space

warm, room = sys.argv[1] == "warm", int(sys.argv[2]) << 20


def unitary(n, seed):
    phases = np.exp(2j * np.pi * np.random.default_rng(seed).random(2 ** n))
    return np.fft.fft(np.diag(phases), axis=0, norm="ortho")


def call():
    try:
        CALL
        return "ran"
    except MemoryError as error:
        return "refused " + str(error)


x = SETUP
if warm:
    brisane.DensityMatrix(brisane.StateVector(6)).is_valid()  # OpenBLAS loaded, one buffer of its pool mapped
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
cap_address_space(room, hard)
print(call())
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
print(call())
"""


@pytest.mark.parametrize("warm", ["warm", "cold"])
@pytest.mark.parametrize("case", sorted(CALLS))
def test_a_blas_call_under_an_address_space_cap_runs_or_is_refused_never_hangs(case, warm):
    from children import run_script

    setup, call = CALLS[case]
    code = CHILD.replace("SETUP", setup).replace("CALL", call)
    # One malloc arena: a thread's own would reserve 64 MiB of the room once the cap is set.
    try:
        child = run_script(code, warm, "96", timeout=300, env={"MALLOC_ARENA_MAX": "1"})
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"{case} ({warm}) hung under the cap: {(hung.stderr or '')[-2000:]}")
    assert child.returncode == 0, (case, child.returncode, child.stderr[-2000:])
    capped, lifted = child.stdout.splitlines()[-2:]
    assert capped == "ran" or re.fullmatch(SIZED, capped[len("refused "):]), capped
    assert lifted == "ran", lifted
