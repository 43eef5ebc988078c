"""Exit callbacks that run after the modules' own one (an atexit callback registered before the import, or a
weakref.finalize once any finalizer was made before it) use an object that daemon threads keep busy. The threads
park for good at that point; the callback gets its result when a thread gave the object back unchanged (states
are updated on copies, so they always are), or RuntimeError naming the object when a thread parked midway
through changing it. Never a hang, also under Ctrl-C; the program ends with its status."""

import signal

import pytest

from children import run_script

SETUP = """
import os, subprocess, sys, time

route, way, status, interrupt = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "interrupt"
held = {}

def late_call():
    if interrupt:  # Ctrl-C while the callback runs, and again later
        subprocess.Popen(["sh", "-c", f"for t in 0.01 0.1 0.2; do sleep $t; kill -INT {os.getpid()}; done"])
    try:
        value = held["late"]()
    except RuntimeError as refusal:
        print("refused:", refusal, flush=True)
    else:
        print("saved", value == held["expected"], flush=True)

if way == "atexit":
    import atexit
    atexit.register(late_call)
else:
    import tempfile
    scratch = tempfile.TemporaryDirectory()  # makes weakref's exit hook before the modules' one

import numpy as np
import ambrel, brisane, korvo
from workloads import chain, keep_busy, variational

def state_update():
    c, s = chain(20, 1), brisane.StateVector(20)
    return s, lambda: s.update_by_evolve(c), lambda: round(abs(s.update_by_evolve(c).purity()), 9), 1.0

def density_update():
    c, rho = chain(9, 3), brisane.DensityMatrix(9)
    return rho, lambda: rho.update_by_evolve(c), lambda: round(abs(rho.update_by_evolve(c).purity()), 9), 1.0

def gradients():
    c, h, values = variational(18), korvo.Hamiltonian({"Z0 Z17": 1.0}), np.linspace(0, 1, 18)
    call = lambda: c.get_gradients(values, h, ambrel.ADJOINT_DIFF).gradients()
    return c, call, call, call()

def expectation():
    c = variational(18)
    result, h = c(np.linspace(0, 1, 18)), korvo.Hamiltonian({"Z0 Z17": 1.0, "X3": 0.5})
    call = lambda: result.expval_hamiltonian(h)
    return result, call, call, call()

def ambrel_in_place():
    c = variational(16)
    return c, lambda: c(np.zeros((8000, 16))), c.mutable_parameter_total, 16

user, busy, held["late"], held["expected"] = {
    "StateVector.update_by_evolve": state_update, "DensityMatrix.update_by_evolve": density_update,
    "gradients": gradients, "VQCResult.expval_hamiltonian": expectation, "Ambrel called": ambrel_in_place}[route]()
if way == "weakref.finalize":
    import weakref
    weakref.finalize(user, late_call)

keep_busy(busy)
time.sleep(0.5)
if status:
    sys.exit(status)
"""

# Each route's object as its refusal names it, or None where the callback always gets its result.
ROUTES = {
    "StateVector.update_by_evolve": None,
    "DensityMatrix.update_by_evolve": None,
    "gradients": "this Ambrel",
    "VQCResult.expval_hamiltonian": "this VQCResult",
    "Ambrel called": "this Ambrel",
}
CRASHES = ["terminate called", "FATAL"]
REFUSAL = " was left in use by a thread stopped while the process ends; it cannot be used any more"


# The busy calls last longer than the engines' polls of Ctrl-C (50 ms), so the threads also park midway.
def run(route, way, status, interrupt=False):
    return run_script(SETUP, route, way, str(status), "interrupt" if interrupt else "quiet", timeout=120)


@pytest.mark.parametrize("status", [0, 3], ids=["normal end", "sys.exit(3)"])
@pytest.mark.parametrize("way", ["atexit", "weakref.finalize"])
@pytest.mark.parametrize("route", ROUTES)
def test_late_callback_gets_its_result_or_a_refusal_naming_the_object(route, way, status):
    child = run(route, way, status)
    assert child.returncode == status, child.stderr[-2000:]
    assert not any(fault in child.stderr for fault in CRASHES + ["Traceback", "Exception ignored"]), child.stderr[-2000:]
    refused = ROUTES[route]
    allowed = ["saved True\n"] + ([f"refused: {refused}{REFUSAL}\n"] if refused else [])
    assert child.stdout in allowed


@pytest.mark.parametrize("route", ROUTES)
def test_ctrl_c_during_a_late_callback_ends_the_program(route):
    child = run(route, "atexit", 3, interrupt=True)
    # The callback is interrupted (its KeyboardInterrupt is reported and the exit goes on), or a
    # later SIGINT comes once Python has given the signal back to the system.
    assert child.returncode in (3, -signal.SIGINT), child.stderr[-2000:]
    assert not any(crash in child.stderr for crash in CRASHES), child.stderr[-2000:]
