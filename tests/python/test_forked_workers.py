"""A pool of forked workers after the parent has computed on threads: the
library lets the OpenMP runtime's idle threads go before fork, so a forked
child starts new ones, runs its loops on teams, finishes, and answers
exactly as the parent does. Also when another thread of the parent is
computing at the moment of the fork.

The pool runs in a child interpreter, started in a process group of its
own; past the time limit the whole group is killed, and the test fails
instead of hanging."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

CHILD = """
import multiprocessing as mp
import threading
import numpy as np
import ambrel, brisane, korvo

def job(x):
    # A 16-qubit adjoint gradient and a 16-qubit evolution run the engine's
    # loops; a 7-qubit density matrix evolves through matrix products.
    n = 16
    c = ambrel.Ambrel()
    c.set_Param([n])
    for q in range(n):
        c << korvo.RY(q, c.Param([q])) << korvo.create_gate("CNOT", [q, (q + 1) % n])
    h = korvo.Hamiltonian({{"Z0 Z1": 0.5, "X3": 0.25, "Y7 Y8": 1.0}})
    gradients = np.array(c.get_gradients(np.linspace(0.1, 1.5, n) + x, h, ambrel.ADJOINT_DIFF).gradients())
    layer = korvo.QCircuit()
    for q in range(n):
        layer << korvo.create_gate("H", [q]) << korvo.create_gate("RZ", [q], [x + 0.1 * q])
    for q in range(n - 1):
        layer << korvo.create_gate("CNOT", [q, q + 1])
    amplitudes = brisane.StateVector(n).evolve(layer).ndarray()
    small = korvo.QCircuit()
    for q in range(7):
        small << korvo.create_gate("RY", [q], [x + 0.2 * q]) << korvo.create_gate("CNOT", [q, (q + 1) % 7])
    density = brisane.DensityMatrix(7).evolve(small).ndarray()
    return gradients, amplitudes[::997], density[::5, ::3]

values = [0.1 * i for i in range(8)]
expected = [job(x) for x in values]  # the parent's own loops, on its team

stop = threading.Event()
def compute():
    while not stop.is_set():
        job(0.3)

other = threading.Thread(target=compute) if {busy} else None
if other:
    other.start()
try:
    with mp.get_context("fork").Pool(4) as pool:
        got = pool.map(job, values)
finally:
    stop.set()
    if other:
        other.join()
same = all(np.array_equal(a, b) for answer, reference in zip(got, expected) for a, b in zip(answer, reference))
print("answers", len(got), "same" if same else "differ", flush=True)
"""


@pytest.mark.parametrize("busy", [False, True], ids=["quiet parent", "another thread computing at the fork"])
def test_a_forked_pool_finishes_with_the_parents_answers(busy):
    env = dict(os.environ, OMP_NUM_THREADS="4")
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD).format(busy=busy)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        pytest.fail("the forked pool did not finish within 120 s")
    assert child.returncode == 0, err[-2000:]
    assert out.split() == ["answers", "8", "same"], (out[-2000:], err[-2000:])
