"""Loading a module, and small calls after it, start no thread: once a process has started one, the C
runtime keeps to its multi-threaded paths for good (every allocation past its per-thread cache takes a
lock), a cost on every later small call of a program that never starts a thread itself. Each case runs
in a fresh child interpreter and reads glibc's `__libc_single_threaded`."""

import ctypes

import pytest

from capabilities import absent
from children import run_script

CHILD = """
import ctypes, sys
import numpy
flag = ctypes.c_char.in_dll(ctypes.CDLL(None), "__libc_single_threaded")
if flag.value != b"\\x01":
    print("numpy started a thread")
    sys.exit(0)
import {modules}
{setup}
for _ in range(3):
    {call}
print(flag.value == b"\\x01")
"""

ANSATZ = """
c = ambrel.Ambrel()
c.set_Param([1])
c << korvo.RY(0, c.Param([0])) << korvo.create_gate("H", [1])
h = korvo.Hamiltonian({"Z0": 1.0})
"""
GATE = 'g = korvo.QCircuit() << korvo.create_gate("H", [1])'

CASES = {
    "import korvo": ("korvo", "", "pass"),
    "import ambrel": ("ambrel", "", "pass"),
    "import brisane": ("brisane", "", "pass"),
    "StateVector.update_by_evolve": ("korvo, brisane", GATE, "brisane.StateVector(2).update_by_evolve(g)"),
    "DensityMatrix.evolve": ("korvo, brisane", GATE, "brisane.DensityMatrix(2).evolve(g)"),
    "Unitary(circuit)": ("korvo, brisane", GATE, "brisane.Unitary(g)"),
    "StateVector.ndarray": ("brisane", "", "brisane.StateVector(2).ndarray()"),
    "exact value": ("korvo, ambrel", ANSATZ, "c([0.3]).expval_hamiltonian(h)"),
    "Ambrel.get_gradients": ("korvo, ambrel", ANSATZ, "c.get_gradients([0.3], h, ambrel.ADJOINT_DIFF)"),
}


@pytest.mark.parametrize("case", CASES)
def test_the_process_stays_single_threaded(case):
    try:
        ctypes.c_char.in_dll(ctypes.CDLL(None), "__libc_single_threaded")
    except (ValueError, OSError):
        absent("glibc's __libc_single_threaded (glibc 2.32 or later)")
    modules, setup, call = CASES[case]
    # One BLAS thread: a NumPy whose OpenBLAS starts its threads as it loads then starts none.
    child = run_script(CHILD.format(modules=modules, setup=setup, call=call), timeout=120,
                       env={"OPENBLAS_NUM_THREADS": "1"})
    assert child.returncode == 0, child.stderr
    if child.stdout.strip() == "numpy started a thread":
        absent("a NumPy whose import starts no thread")
    assert child.stdout.split() == ["True"], case
