"""A forked child never waits for a lock that another thread of its parent held at the fork: not on fresh
objects, and not on its own copy of the object that thread was changing. Each case forks while daemon
threads are inside calls that hold the library's locks; the whole process group is killed past the limit."""

import pytest

from children import run_script

SETUP = """
import os, sys, time
import numpy as np
import ambrel, brisane, korvo

from workloads import chain, keep_busy, variational

H = korvo.QCircuit() << korvo.create_gate("H", [0])
top_h = lambda n: korvo.QCircuit() << korvo.create_gate("H", [n - 1])  # a circuit spans qubits 0 to its highest
SQRT_HALF = 0.5 ** 0.5

def in_children(child_work, forks=6):
    for _ in range(forks):
        pid = os.fork()
        if pid == 0:
            try:
                ok = child_work()
            except BaseException as error:
                print("child failed:", repr(error), flush=True)
                ok = False
            os._exit(0 if ok else 1)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, status
        time.sleep(0.05)
    print("children done", flush=True)

def busy(work, threads=3):
    keep_busy(work, threads)
    time.sleep(0.3)

def fresh_states():
    states = [brisane.StateVector(1) for _ in range(32)]
    for s in states:
        s.update_by_evolve(H)
    return all(np.allclose(s.ndarray(), [SQRT_HALF, SQRT_HALF]) for s in states)
"""

CASES = {
    "fresh states while StateVector updates run": """
c = chain(20, 6)
shared = brisane.StateVector(20)
busy(lambda: shared.update_by_evolve(c))
in_children(fresh_states)
""",
    "the child's copy of the StateVector being updated": """
c = chain(18, 6)
shared = brisane.StateVector(18)
busy(lambda: shared.update_by_evolve(c))
def same_object():
    shared.update_by_evolve(top_h(18))
    return abs(np.linalg.norm(shared.ndarray()) - 1) < 1e-9 and fresh_states()
in_children(same_object)
""",
    "the child's copy of the DensityMatrix being updated": """
c = chain(9, 4)
shared = brisane.DensityMatrix(9)
busy(lambda: shared.update_by_evolve(c))
def same_object():
    shared.update_by_evolve(top_h(9))
    return abs(np.trace(shared.ndarray()) - 1) < 1e-9
in_children(same_object)
""",
    "the child's copy of the Ambrel computing gradients": """
c = variational(16)
h = korvo.Hamiltonian({"Z0 Z15": 1.0})
values = np.linspace(0, 1, 16)
busy(lambda: c.get_gradients(values, h, ambrel.ADJOINT_DIFF))
def same_object():
    c << korvo.create_gate("H", [0])
    small = variational(3)
    got = small.get_gradients(np.array([0.3, 0.0, 0.0]), korvo.Hamiltonian({"Z0": 1.0}), ambrel.ADJOINT_DIFF)
    return abs(got.gradients()[0] + np.sin(0.3)) < 1e-9 and len(c.get_Param_dims()) == 1
in_children(same_object)
""",
    "the child's copy of the VQCResult being evaluated": """
result = variational(18)(np.linspace(0, 1, 18))
h = korvo.Hamiltonian({"Z0 Z17": 1.0})
busy(lambda: result.expval_hamiltonian(h))
in_children(lambda: len(result.expval_hamiltonian(korvo.Hamiltonian({"Z0": 1.0}))) == 1)
""",
    "a fork pool of small brisane tasks": """
import multiprocessing as mp
c = chain(20, 6)
shared = brisane.StateVector(20)
busy(lambda: shared.update_by_evolve(c))
def task(x):
    s = brisane.StateVector(1)
    s.update_by_evolve(korvo.QCircuit() << korvo.create_gate("RY", [0], [x]))
    return s.ndarray()[1].real
xs = np.linspace(0, 3, 64)
for _ in range(3):
    with mp.get_context("fork").Pool(4) as pool:
        got = pool.map(task, xs)
    assert np.allclose(got, np.sin(xs / 2)), got
print("children done", flush=True)
""",
}


@pytest.mark.parametrize("case", CASES)
def test_children_never_wait_for_the_parents_threads(case):
    child = run_script(SETUP + CASES[case], timeout=240)
    assert child.returncode == 0, (child.stdout[-2000:], child.stderr[-2000:])
    assert "children done" in child.stdout
