"""A program that ends while daemon threads are inside native calls ends as its main thread says: the
status it chose, and what Python flushes at exit written. Each route below lets the interpreter lock
go; a thread that comes back for it while the interpreter is ending stops there for good."""

import pytest

from children import run_script

SETUP = """
import sys, time, types
import numpy as np
import ambrel, brisane, korvo

route, status, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]

from workloads import chain, keep_busy, variational

def gradients():
    c = variational(16)
    h = korvo.Hamiltonian({"Z0 Z15": 1.0})
    return lambda: c.get_gradients(np.linspace(0, 1, 16), h, ambrel.ADJOINT_DIFF)

def expectation():
    c = variational(18)
    result = c(np.linspace(0, 1, 18))
    h = korvo.Hamiltonian({"Z0 Z17": 1.0, "X3": 0.5})
    return lambda: result.expval_hamiltonian(h)

def evolve():
    c = chain(20, 3)
    return lambda: brisane.StateVector(20).evolve(c)

def state_update():
    c, s = chain(20, 3), brisane.StateVector(20)
    return lambda: s.update_by_evolve(c)

def density_update():
    c, rho = chain(9, 3), brisane.DensityMatrix(9)
    return lambda: rho.update_by_evolve(c)

def unitary():
    c = chain(10, 20)
    return lambda: brisane.Unitary(c)

def kraus_from_choi():
    choi = brisane.Choi(brisane.Kraus(brisane.Unitary(chain(6, 2)).ndarray()))
    return lambda: [brisane.Kraus(choi) for _ in range(20)]

call = {"gradients": gradients, "expectation values": expectation, "evolve": evolve,
        "StateVector.update_by_evolve": state_update, "DensityMatrix.update_by_evolve": density_update,
        "Unitary": unitary, "Kraus(Choi)": kraus_from_choi}[route]()
keep_busy(call)
time.sleep(0.3)
# Left for the interpreter to close and flush. (A daemon thread's frames keep __main__'s globals alive
# past the end, CPython's own threads too, so the file lives in a module of its own.)
holder = sys.modules["holder"] = types.ModuleType("holder")
holder.keep = open(path, "w")
holder.keep.write("result 42\\n")
print("printed 42")  # buffered: stdout is a pipe
if status:
    sys.exit(status)
"""

ROUTES = ["gradients", "expectation values", "evolve", "StateVector.update_by_evolve",
          "DensityMatrix.update_by_evolve", "Unitary", "Kraus(Choi)"]


@pytest.mark.parametrize("status", [0, 3], ids=["normal end", "sys.exit(3)"])
@pytest.mark.parametrize("route", ROUTES)
def test_exit_keeps_the_main_threads_status_and_flushes_files(route, status, tmp_path):
    for run in range(3):
        path = tmp_path / f"out{run}.txt"
        child = run_script(SETUP, route, str(status), str(path), timeout=120)
        assert child.returncode == status, child.stderr[-2000:]
        assert "terminate called" not in child.stderr and "FATAL" not in child.stderr, child.stderr[-2000:]
        assert child.stdout == "printed 42\n"
        assert path.read_text() == "result 42\n"
